// --search on families built by real toolchains: the start is found behind
// the compiler's start-up code, the rule written there matches the members
// it was not made from and none of the goodware, in yara and clamscan, and
// the /MACRO the run prints gives the same rules.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "testlib/binary_runner.h"
#include "testlib/messages.h"
#include "testlib/mingw_programs.h"
#include "testlib/nasm_programs.h"
#include "testlib/rule_checks.h"

namespace corvelan::testing {
namespace {

std::size_t CountLines(const std::string& out, const std::string& marker) {
  std::size_t count = 0;
  for (const std::string& line : Lines(out)) count += line.find(marker) != std::string::npos;
  return count;
}

// Three of the six members with --search: the start is found past the
// start-up code they share with the goodware; the rule matches all six (three
// held out) in yara and clamscan and none of the twenty goodware files, and
// the run with the /MACRO it prints gives the same rules.
void ExpectSearchFindsTheFamily(const TempDir& dir, const std::vector<std::string>& family,
                                const std::string& familyDirectory, const std::string& goodware) {
  for (const char* tool : {"yara", "clamscan"})
    ASSERT_TRUE(OnPath(tool)) << tool << " is not installed";
  BinaryOptions options;
  options.directory = dir.path();
  // The rules' date is the same in both runs, whenever they run.
  options.env = {{"SOURCE_DATE_EPOCH", "0"}};
  const std::vector<std::string> three = {"--", family[0], family[1], family[2]};

  std::vector<std::string> searched = {
      "/NOCFG",   "/NOPAS",       "--yara=s.yar", "--clamav=s.ndb", "--goodware=" + goodware,
      "--search", "--html=s.html"};
  searched.insert(searched.end(), three.begin(), three.end());
  const BinaryResult run = RunCorvelan(searched, options);
  ASSERT_EQ(run.exitCode, 0) << run.out;
  EXPECT_NE(run.out.find("\r\n  macro                     fixed       goodware         shared  "
                         "     held-out  leave-one-out\r\n  (start)  "),
            std::string::npos)
      << run.out;
  std::smatch found;
  const std::regex chosen(
      "--search: the family starts at /MACRO(\\w+); a run with it gives "
      "the same rules");
  ASSERT_TRUE(std::regex_search(run.out, found, chosen)) << run.out;
  const std::string macro = found[1];
  EXPECT_NE(run.out.find("  " + macro + " "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  <- chosen\r\n"), std::string::npos) << run.out;
  // The page marks the same candidate in its table.
  EXPECT_NE(dir.read("s.html").find("<tr class=\"chosen\"><td class=\"mono\">" + macro + "</td>"),
            std::string::npos);
  EXPECT_TRUE(std::regex_search(run.out, std::regex("--search: held-out goodware 0 of \\d+, "
                                                    "false-positive rate up to \\d+ % at 95 % "
                                                    "confidence; leave-one-out \\d of 3, a weak "
                                                    "estimate from fewer than 5 files")))
      << run.out;
  EXPECT_NE(run.out.find(BulletLine("YARA rule matches 0 of 20 goodware files, false-positive "
                                    "rate up to 15 % at 95 % confidence")),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("Warning"), std::string::npos) << run.out;
  ExpectReadableRule(dir / "s.yar", familyDirectory);

  // All six members, three of them held out, and no goodware.
  const BinaryResult yaraFamily = RunTool({"yara", "-N", "-r", dir / "s.yar", familyDirectory});
  EXPECT_EQ(Lines(yaraFamily.out).size(), 6u) << yaraFamily.out << yaraFamily.err;
  const BinaryResult yaraGoodware = RunTool({"yara", "-N", "-r", dir / "s.yar", goodware});
  EXPECT_EQ(yaraGoodware.out, "") << yaraGoodware.err;
  const BinaryResult clamscan = RunTool({"clamscan", "--no-summary", "--infected", "-r", "-d",
                                         dir / "s.ndb", familyDirectory, goodware});
  EXPECT_EQ(CountLines(clamscan.out, " FOUND"), 6u) << clamscan.out;
  EXPECT_EQ(CountLines(clamscan.out, "/goodware/"), 0u) << clamscan.out;

  std::vector<std::string> again = {"/NOCFG",       "/NOPAS",         "/MACRO" + macro,
                                    "--yara=r.yar", "--clamav=r.ndb", "--goodware=" + goodware};
  again.insert(again.end(), three.begin(), three.end());
  const BinaryResult rerun = RunCorvelan(again, options);
  ASSERT_EQ(rerun.exitCode, 0) << rerun.out;
  EXPECT_EQ(dir.read("r.yar"), dir.read("s.yar"));
  EXPECT_EQ(dir.read("r.ndb"), dir.read("s.ndb"));
}

class MingwSearchE2E : public ::testing::TestWithParam<std::string> {};

TEST_P(MingwSearchE2E, FindsTheFamilyPastTheStartUpCodeAndItsMacroGivesTheSameRules) {
  TempDir dir;
  const MingwPrograms programs = BuildMingwPrograms(dir, GetParam());
  ASSERT_EQ(programs.error, "");
  ExpectSearchFindsTheFamily(dir, programs.family, programs.familyDirectory, "goodware");
}

INSTANTIATE_TEST_SUITE_P(Toolchains, MingwSearchE2E, ::testing::Values("i686", "x86_64"));

// DOS programs on one start-up routine: the rule at their start is the
// routine's, which every program on it shares.
TEST(SearchE2E, DosProgramsOnASharedStartUpRoutine) {
  TempDir dir;
  const FamilyPrograms programs = BuildNasmPrograms(dir);
  ASSERT_EQ(programs.error, "");
  BinaryOptions options;
  options.directory = dir.path();
  const BinaryResult entry =
      RunCorvelan({"/NOCFG", "/NOPAS", "--yara=e.yar", "--goodware=goodware", "--",
                   programs.family[0], programs.family[1], programs.family[2]},
                  options);
  ASSERT_EQ(entry.exitCode, 0) << entry.out;
  EXPECT_NE(entry.out.find(BulletLine("YARA rule matches 20 of 20 goodware files, false-positive "
                                      "rate up to 100 % at 95 % confidence")),
            std::string::npos)
      << entry.out;
  EXPECT_NE(entry.out.find("Warning: the rules match 20 goodware file(s), they are not fit to "
                           "ship"),
            std::string::npos)
      << entry.out;
  ExpectSearchFindsTheFamily(dir, programs.family, programs.familyDirectory, "goodware");
}

// A family whose every start also lies in the goodware: the start is kept,
// the files compared from it, and the rule written with the count named.
TEST(SearchE2E, WithoutACleanCandidateTheStartIsKeptAndTheRunGoesOn) {
  TempDir dir;
  const std::string samples = std::string(CORVELAN_SOURCE_DIR) + "/samples/";
  const std::string family[] = {"FAMILY1.EXE", "FAMILY2.EXE", "FAMILY3.EXE"};
  RunTool({"mkdir", dir / "goodware"});
  for (const std::string& name : family) {
    RunTool({"cp", samples + name, dir / name});
    RunTool({"cp", samples + name, dir / ("goodware/" + name)});
  }
  BinaryOptions options;
  options.directory = dir.path();
  const BinaryResult run = RunCorvelan({"/NOCFG", "/NOPAS", "--yara=f.yar", "--goodware=goodware",
                                        "--search", family[0], family[1], family[2]},
                                       options);
  ASSERT_EQ(run.exitCode, 0) << run.out;
  EXPECT_TRUE(std::regex_search(run.out, std::regex("--search: no candidate avoids the goodware; "
                                                    "the rule written is the one with the "
                                                    "fewest hits, \\d+ of \\d+ in the "
                                                    "selection half")))
      << run.out;
  EXPECT_NE(run.out.find(BulletLine("--search: the start is kept")), std::string::npos) << run.out;
  // The warning does not send the user to the search that was just run.
  EXPECT_NE(run.out.find("(such as a compiler's start-up code); no start --search tried avoids "
                         "the goodware\r\n"),
            std::string::npos)
      << run.out;
  // The fewest hits are no clean start: no line says what keeps it clean.
  EXPECT_EQ(run.out.find("only the way to it keeps the rule off them"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find(BulletLine("YARA rule matches 3 of 3 files at their start positions")),
            std::string::npos)
      << run.out;
  ExpectReadableRule(dir / "f.yar", dir.path());
}

TEST(SearchE2E, RefusedWithoutGoodwareOrWithOneFile) {
  TempDir dir;
  dir.write("A.COM", "\xB8\x00\x4C\xCD\x21\x90\x90\x90");
  dir.write("B.COM", "\xB8\x01\x4C\xCD\x21\x90\x90\x90");
  BinaryOptions options;
  options.directory = dir.path();
  const BinaryResult bare =
      RunCorvelan({"/NOCFG", "--yara=f.yar", "--search", "A.COM", "B.COM"}, options);
  EXPECT_EQ(bare.exitCode, 149);
  EXPECT_EQ(bare.out, Fatal("Option --search needs --goodware=PATH: a start cannot be judged "
                            "without unrelated files"));
  const BinaryResult one = RunCorvelan(
      {"/NOCFG", "/NOPAS", "/NOHEAD", "--yara=f.yar", "--goodware=.", "--search", "A.COM"},
      options);
  EXPECT_EQ(one.exitCode, 149) << one.out;
  EXPECT_NE(one.out.find(Fatal("Option --search needs two or more input files")), std::string::npos)
      << one.out;
  EXPECT_FALSE(dir.exists("f.yar"));
  // Goodware that holds no file judges no start: a missing path, an empty
  // tree (an empty list is refused in every run).
  RunTool({"mkdir", dir / "empty"});
  for (const char* goodware : {"missing", "empty"}) {
    SCOPED_TRACE(goodware);
    const BinaryResult none =
        RunCorvelan({"/NOCFG", "/NOPAS", "/NOHEAD", "--yara=f.yar",
                     std::string("--goodware=") + goodware, "--search", "A.COM", "B.COM"},
                    options);
    EXPECT_EQ(none.exitCode, 149) << none.out;
    EXPECT_NE(none.out.find(Fatal("Option --search found no file under --goodware: a start "
                                  "cannot be judged without unrelated files")),
              std::string::npos)
        << none.out;
    EXPECT_FALSE(dir.exists("f.yar"));
  }
}

}  // namespace
}  // namespace corvelan::testing
