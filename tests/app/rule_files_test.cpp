/*
 * Checks how named rule files are accepted or refused, and which date the rules get. The first
 * test sets up an existing file and an opened input, then expects PrepareRuleFiles to pass or to
 * end the run with 149 and one message. The others cover a rule name set beforehand and
 * TakeRuleDate, which turns seconds since 1970 into a calendar day.
 */
#include "app/rule_files.h"

#include <gtest/gtest.h>

#include <string>

#include "app/run.h"
#include "testlib/messages.h"
#include "testlib/test_run.h"

namespace corvelan {
namespace {

using testing::HaltCodeOf;
using testing::TestRun;

struct Case {
  std::string yara, clamav, peid;
  bool over = false;
  bool noPas = false;
  std::string refusal;  // empty: the files are accepted
};

TEST(RuleFiles, RuleFilesAreRefusedLikeThePascalFile) {
  // Names are compared as resolved paths: sub/../A.COM is found to be the input /work/A.COM, and
  // ./a.yar the same output as a.yar. _outexe.inc clashes with the Pascal file, and is free once
  // NOPAS is set.
  const Case cases[] = {
      {"old.yar", "", "", false, false, "The output file old.yar already exists."},
      {"", "", "/work/old.yar", false, false, "The output file /work/old.yar already exists."},
      {"old.yar", "", "", true, false, ""},
      // /OVER never lets an output replace an input before it was compared.
      {"", "A.COM", "", false, false, "The output file A.COM already exists."},
      {"", "sub/../A.COM", "", true, false,
       "The output file sub/../A.COM is one of the input files."},
      {"new.yar", "new.ndb", "new.txt", false, false, ""},
      {"a.yar", "", "./a.yar", false, false, "The output file ./a.yar is named for two outputs."},
      {"_outexe.inc", "", "", false, false,
       "The output file _outexe.inc is named for two outputs."},
      {"_outexe.inc", "", "", false, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yara + "|" + c.clamav + "|" + c.peid);
    TestRun t;
    t.fake.addFile("/work/old.yar", "keep me");
    t.fake.addFile("/work/A.COM", "input");
    t.run.Slot(1).File.open(t.run, "/work/A.COM");
    t.run.FileCount = t.run.OpenedCount = 1;
    t.run.Host.YaraFile = c.yara;
    t.run.Host.ClamavFile = c.clamav;
    t.run.Host.PeidFile = c.peid;
    t.run.SetFlag(OptOVER, c.over);
    t.run.SetFlag(OptNOPAS, c.noPas);
    // Drops whatever the setup wrote, so that the output compared below comes from
    // PrepareRuleFiles alone.
    t.fake.out.clear();

    const int code = HaltCodeOf([&] { PrepareRuleFiles(t.run); });
    if (c.refusal.empty()) {
      EXPECT_EQ(code, -1);
      EXPECT_EQ(t.out(), "");
    } else {
      EXPECT_EQ(code, 149);
      EXPECT_EQ(t.out(), testing::Fatal(c.refusal));
    }
    // Holds for accepted names too: with /OVER, old.yar passes, but this call must not empty it
    // yet.
    EXPECT_EQ(t.fake.fileText("/work/old.yar"), "keep me");
    EXPECT_EQ(t.fake.fileText("/work/A.COM"), "input");
  }
}

TEST(RuleFiles, AGivenRuleNameIsKept) {
  TestRun t;
  t.fake.addFile("/work/A.COM", "input");
  t.run.Slot(1).File.open(t.run, "/work/A.COM");
  t.run.FileCount = t.run.OpenedCount = 1;
  t.run.Host.RuleName = "family";
  PrepareRuleFiles(t.run);
  EXPECT_EQ(t.run.Host.RuleName, "family");
}

// The rules' date: SOURCE_DATE_EPOCH's day when it is set, else the clock's
// (the fake platform's).
TEST(RuleFiles, DateFromSourceDateEpoch) {
  // Several values sit at day borders: 951868800 is 11017 days of 86400 seconds, the start of
  // 2000-03-01, and one second less is still the leap day. 253402300799 is the last second of
  // 9999; the thirteen-digit value lies beyond it and is refused.
  const struct {
    const char* epoch;  // nullptr: not set
    const char* date;   // nullptr: refused
  } cases[] = {
      {nullptr, "2026-01-01"},
      {"0", "1970-01-01"},
      {"951868799", "2000-02-29"},
      {"951868800", "2000-03-01"},
      {"1767225599", "2025-12-31"},
      {"253402300799", "9999-12-31"},
      {"", nullptr},
      {"-1", nullptr},
      {"12x", nullptr},
      {"1234567890123", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.epoch == nullptr ? "unset" : c.epoch);
    TestRun t;
    if (c.epoch != nullptr) t.fake.env["SOURCE_DATE_EPOCH"] = c.epoch;
    t.run.Host.YaraFile = "r.yar";
    const int code = HaltCodeOf([&] { TakeRuleDate(t.run); });
    if (c.date != nullptr) {
      EXPECT_EQ(code, -1) << t.out();
      EXPECT_EQ(t.run.Host.RuleDate, c.date);
    } else {
      EXPECT_EQ(code, 149);
      // The one row without a value has a date, so c.epoch is not null here and can be appended.
      EXPECT_EQ(t.out(), testing::Fatal(std::string("SOURCE_DATE_EPOCH is not a number of seconds "
                                                    "since 1970: ") +
                                        c.epoch));
    }
  }
}

}  // namespace
}  // namespace corvelan
