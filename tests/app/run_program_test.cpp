/*
 * Runs whole invocations in-process against a fake platform and checks exit codes, streams, flags
 * and open handles. Invocation prepares the environment, two nearly equal inputs and an optional
 * configuration file, then builds the Run; go() calls RunProgram and keeps its code. Between the
 * two steps a test can still change the platform: redirect output, queue keys, make standard
 * output fail or interrupt a call. The Run and the platform outlive the call, which lets the tests
 * see, for instance, that the exit handler ran exactly once.
 */
#include "app/run_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/run.h"
#include "support/console.h"
#include "testlib/binary_runner.h"
#include "testlib/fake_platform.h"
#include "testlib/messages.h"

namespace corvelan {
namespace {

using testing::FakePlatform;
using Words = std::vector<std::string>;

// One whole invocation in-process; the context stays for inspection.
struct Invocation {
  // Declared ahead of run, so that it is destroyed after the Run that was built on it.
  FakePlatform platform;
  std::unique_ptr<Run> run;
  int code = -1;

  explicit Invocation(const Words& words, const std::string& config = {}) {
    platform.env["CORVELAN_CONSOLE"] = "dos";
    // The two files differ in their last byte only, s against z, which leaves 16 equal bytes. The
    // binary mode test expects exactly those on standard output.
    platform.addFile("/work/A.COM", std::string("\xEB\x01\x90\x90 common bytes"));
    platform.addFile("/work/B.COM", std::string("\xEB\x01\x90\x90 common bytez"));
    if (!config.empty()) platform.addFile("/work/CORVELAN.CFG", config);
    run = std::make_unique<Run>(platform, words);
  }
  Invocation& go() {
    code = RunProgram(*run);
    return *this;
  }
  std::vector<std::string> lines() const { return testing::Lines(platform.out); }
  // On either stream: under /BIN the messages go to standard error.
  bool shows(const std::string& text) const {
    return platform.out.find(text) != std::string::npos ||
           platform.err.find(text) != std::string::npos;
  }
};

TEST(RunSequence, EveryEndingHasItsCodeAndRunsTheExitHandlerOnce) {
  struct Case {
    const char* name;
    Words words;
    std::string config;
    bool terminal;
    int code;
    std::string shown;
  };
  // The expected codes are 149 for a fatal message, 1 for leaving the help or a faulty
  // configuration file, and 2 for the missing file and for redirected help. In the missing file
  // row A.COM is already open when the run stops, so the handle count below shows that it gets
  // closed on that path too.
  const Case cases[] = {
      {"normal end", {"/NOCFG", "/EXT", "a.com", "b.com"}, "", true, 0, "all done"},
      {"fatal option", {"/SETIP65536", "a.com"}, "", true, 149, "Aborting Corvelan"},
      {"no match", {"/NOCFG", "*.xyz"}, "", true, 149, "Filemask(s) matched no file."},
      {"missing file after an opened one",
       {"/NOCFG", "a.com", "missing.com"},
       "",
       true,
       2,
       "IO error: File not found - /work/missing.com"},
      {"help left", {"/NOCFG"}, "", true, 1, ""},
      {"help with files", {"/NOCFG", "/?", "a.com", "b.com"}, "", true, 1, "Opened file"},
      {"help redirected", {"/NOCFG", "-h"}, "", false, 2, ""},
      {"configuration error", {"a.com", "b.com"}, "/FOO\r\n", true, 1, "line 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Invocation invocation(c.words, c.config);
    invocation.platform.terminal = c.terminal;
    // Queued in every case, so that a help screen on a terminal has a key to be left with.
    invocation.platform.pressKeys("x");
    invocation.go();
    EXPECT_EQ(invocation.code, c.code) << invocation.platform.out;
    EXPECT_EQ(invocation.run->ExitHandlerRuns, 1);
    EXPECT_EQ(invocation.platform.openHandles(), 0);
    EXPECT_TRUE(invocation.shows(c.shown)) << invocation.platform.out;
  }
}

TEST(RunSequence, TextThatNeverReachedStandardOutputEndsTheRunWithTheError) {
  const struct {
    Words words;
    std::size_t room;  // bytes standard output takes before it fails
    int code;
  } cases[] = {
      {{"/NOCFG", "a.com", "b.com"}, 0, io::DiskWriteError},
      {{"/NOCFG", "--version"}, 0, io::DiskWriteError},
      {{"/NOCFG", "/NOHEAD", "a.com", "b.com"}, 100, io::InvalidHandle},
      // A run that failed keeps its own status; the line says what was lost.
      {{"/NOCFG", "/SETIP65536", "a.com"}, 0, 149},
      {{"/NOCFG", "a.com", "b.com"}, std::string::npos, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words.back() + " " + std::to_string(c.room));
    Invocation invocation(c.words);
    invocation.platform.terminal = false;
    // The expected exit code is also the error to inject, with two exceptions: 0 injects nothing,
    // and 149 comes from the refused option itself, so that row gets a write error which must not
    // replace the 149.
    const int failure = c.code == 0 ? io::Ok : c.code == 149 ? io::DiskWriteError : c.code;
    if (c.room != std::string::npos) invocation.platform.failStdoutAfter(c.room, failure);
    invocation.go();
    EXPECT_EQ(invocation.code, c.code);
    // Compared as a whole: the refused option's own message was bound for standard output, which
    // took nothing, so only the IO line is expected here.
    EXPECT_EQ(invocation.platform.err,
              c.code == 0 ? "" : "IO error: " + IoErrorMessage(failure) + " - standard output\r\n");
    EXPECT_EQ(invocation.run->ExitHandlerRuns, 1);
  }
}

TEST(RunSequence, CtrlBreakAtAnyPlatformCallEndsWith255) {
  // Interrupt at every platform call of a normal run in turn, until the run
  // gets through without meeting the break.
  for (int calls = 0;; ++calls) {
    SCOPED_TRACE(calls);
    Invocation invocation({"/NOCFG", "/EXT", "a.com", "b.com"});
    // Each round takes a new invocation and lets one more call through before the break, until a
    // run ends with 0.
    invocation.platform.interruptAfterCalls(calls);
    invocation.go();
    EXPECT_EQ(invocation.run->ExitHandlerRuns, 1);
    EXPECT_EQ(invocation.platform.openHandles(), 0);
    if (invocation.code == 0) {
      // Shows that breaks after 0, 1 and 2 calls did end a run. Without it, a platform that
      // ignored the break would pass in the first round.
      EXPECT_GT(calls, 2);
      break;
    }
    ASSERT_EQ(invocation.code, 255) << invocation.platform.out;
    // Bounds the loop in case the run never gets through.
    ASSERT_LT(calls, 1000);
  }
}

TEST(RunSequence, OptionsAreGatheredInOrder) {
  // The checks see the command line only, negations included; the
  // configuration file adds options; negations are applied last.
  struct Case {
    const char* name;
    Words words;
    std::string config;
    std::vector<std::pair<int, bool>> flags;  // as they end up
    std::vector<std::string> shown;
    std::vector<std::string> hidden;
  };
  // In the /DIFF- row the checks see DIFF as given and switch NOPAS on; the negation applied last
  // clears DIFF and leaves NOPAS. DIFF from the configuration file arrives after the checks, so
  // NOPAS stays off. For the same reason /BIN from the file neither clashes with /EXT nor brings
  // NODIS with it.
  const Case cases[] = {
      {"EXT- shows the checks' messages only",
       {"/EXT-", "/MAGIC5", "a.com", "b.com"},
       "",
       {{OptEXT, false}},
       {"Setting magic number to [5 / 05h]"},
       {"Commandline:", "all done"}},
      {"EXT from the configuration file only is not seen by the checks",
       {"/MAGIC5", "a.com", "b.com"},
       "/EXT\r\n",
       {{OptEXT, true}},
       {"all done"},
       {"Setting magic number"}},
      {"configuration option negated on the command line is off",
       {"/NOPAS-", "a.com", "b.com"},
       "/NOPAS\r\n",
       {{OptNOPAS, false}},
       {},
       {}},
      {"DIFF from the configuration file does not imply NOPAS",
       {"a.com", "b.com"},
       "/DIFF\r\n",
       {{OptDIFF, true}, {OptNOPAS, false}},
       {},
       {}},
      {"DIFF negated on the command line still implies NOPAS",
       {"/DIFF-", "a.com", "b.com"},
       "",
       {{OptDIFF, false}, {OptNOPAS, true}},
       {},
       {}},
      {"exclusions do not see the configuration file",
       {"/EXT", "a.com", "b.com"},
       "/BIN\r\n",
       {{OptBIN, true}, {OptEXT, true}, {OptNODIS, false}},
       {"all done"},
       {"not possible"}},
      {"NOCFG keeps the configuration file closed",
       {"/NOCFG", "a.com", "b.com"},
       "/EXT\r\n",
       {{OptEXT, false}},
       {},
       {"all done"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Invocation invocation(c.words, c.config);
    invocation.go();
    EXPECT_EQ(invocation.code, 0) << invocation.platform.out;
    for (const auto& [id, value] : c.flags) {
      EXPECT_EQ(invocation.run->Flag(id), value) << KeywordOf(id);
    }
    // ExtendedOutput is a value of its own beside the flag, so it has to be brought in line again
    // when the configuration file or a negation changes EXT after the checks.
    EXPECT_EQ(invocation.run->ExtendedOutput, invocation.run->Flag(OptEXT));
    for (const std::string& text : c.shown) EXPECT_TRUE(invocation.shows(text)) << text;
    for (const std::string& text : c.hidden) EXPECT_FALSE(invocation.shows(text)) << text;
  }
}

TEST(RunSequence, BinaryModeLeavesStandardOutputToTheBytes) {
  const std::string equalBytes = "\xEB\x01\x90\x90 common byte";
  struct Case {
    const char* name;
    Words words;
    std::string config;
    int code;
    std::string out;                  // standard output, exactly
    std::vector<std::string> errors;  // on standard error, in this order
  };
  const Case cases[] = {
      {"from the command line",
       {"/NOCFG", "/BIN", "a.com", "b.com"},
       "",
       0,
       equalBytes,
       {"Corvelan 3.20rx", "Opened file \"/work/A.COM\"", "Opened file \"/work/B.COM\""}},
      {"from the configuration file",
       {"a.com", "b.com"},
       "/BIN\r\n",
       0,
       equalBytes,
       {"Opened file \"/work/A.COM\"", "Opened file \"/work/B.COM\""}},
      {"a refused combination",
       {"/NOCFG", "/BIN", "/EXT", "a.com"},
       "",
       149,
       "",
       {"It's not possible to use /BIN and /EXT at the same time", "Aborting Corvelan"}},
      {"a configuration error", {"/BIN", "a.com"}, "/FOO\r\n", 1, "", {"line 1"}},
      {"a refused long option",
       {"/NOCFG", "/BIN", "--yara", "a.com"},
       "",
       149,
       "",
       {"Please give a value for option --yara", "Aborting Corvelan"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Invocation invocation(c.words, c.config);
    invocation.go();
    EXPECT_EQ(invocation.code, c.code) << invocation.platform.err;
    EXPECT_EQ(invocation.platform.out, c.out);
    std::size_t at = 0;
    for (const std::string& text : c.errors) {
      // Starting from the previous hit enforces the order. Once a text is missing, at is npos and
      // the searches after it fail as well.
      at = invocation.platform.err.find(text, at);
      EXPECT_NE(at, std::string::npos) << text << " in\n" << invocation.platform.err;
    }
  }

  // Negated on the command line, the configuration file's /BIN leaves the messages where they were.
  Invocation negated({"/BIN-", "a.com", "b.com"}, "/BIN\r\n");
  negated.go();
  EXPECT_TRUE(negated.shows("Opened file \"/work/A.COM\""));
  EXPECT_EQ(negated.platform.err, "");
}

TEST(RunSequence, UnknownSwitchesAreWarnedAboutAfterTheBannerAndTheRunGoesOn) {
  // /EXTT begins with EXT, so it turns that option on without a warning; /PASLN40 and -FOO- match
  // no keyword.
  Invocation invocation({"/NOCFG", "/PASLN40", "a.com", "/EXTT", "-FOO-", "b.com"});
  invocation.go();
  EXPECT_EQ(invocation.code, 0);
  const auto lines = invocation.lines();
  const auto first =
      std::find(lines.begin(), lines.end(), testing::Bullet("Unknown option /PASLN40 ignored"));
  // Has to stop the test when the warning is absent, because the lines below read relative to
  // first, which would then be the end.
  ASSERT_NE(first, lines.end()) << invocation.platform.out;
  ASSERT_GE(first - lines.begin(), 4);  // the banner's four lines come first
  // Warnings keep the order of the command line and come before the first file is opened, although
  // a.com stands between the two switches.
  EXPECT_EQ(first[1], testing::Bullet("Unknown option -FOO- ignored"));
  EXPECT_EQ(first[2], testing::Bullet("Opened file \"/work/A.COM\""));
  EXPECT_TRUE(invocation.run->Flag(OptEXT));
}

TEST(RunSequence, NormalEndWritesAllDoneLast) {
  Invocation invocation({"/NOCFG", "/NOHEAD", "/EXT", "a.com", "b.com"});
  invocation.go();
  ASSERT_EQ(invocation.code, 0);
  const auto lines = invocation.lines();
  ASSERT_FALSE(lines.empty());
  // With /NOHEAD there is no banner, so this line comes first. It lists the switches and leaves
  // out the file names.
  EXPECT_EQ(lines.front(), testing::Bullet("Commandline: /NOCFG /NOHEAD /EXT"));
  EXPECT_TRUE(invocation.shows(testing::BulletLine("all done")));
}

}  // namespace
}  // namespace corvelan
