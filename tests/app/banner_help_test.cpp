/*
 * Runs the banner, the command line echo, the key reader and the interactive help menu on a fake
 * platform and compares the text they write with what is expected. Output builds a Run, lets the
 * body write to it, catches a halt and returns the collected text. Keys are queued on the platform
 * before Output is called, because the menu reads them while the body runs; when they run out, the
 * menu sees a zero key and leaves. Outline and Squeezed reduce the text, so that listings can be
 * compared without all their rows or their column spacing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/banner.h"
#include "app/help_system.h"
#include "app/run.h"
#include "app/usage.h"
#include "support/console.h"
#include "support/halt.h"
#include "support/option_table.h"
#include "support/text.h"
#include "testlib/binary_runner.h"
#include "testlib/fake_platform.h"

namespace corvelan {
namespace {

using testing::FakePlatform;
using testing::Lines;

const std::string Rule = RuleLine();
const std::string Menu =
    "(1) options \xB3 (2) methods \xB3 (3) macros \xB3 (4) all together \xB3 (rest) exit";
// The two backspaces move the cursor from behind the closing bracket onto the blank between the
// brackets, so the echoed key lands there. That is why the expected texts put the key straight
// after the prompt.
const std::string Prompt = " \xFE Your selection: ( )\b\b";

std::string B(const std::string& text) { return std::string(Bullet) + text; }

// A run on the fake platform in the dos dialect; `body` writes, the output is returned.
template <typename Body>
std::string Output(FakePlatform& platform, std::vector<std::string> words, Body body,
                   int* code = nullptr) {
  // Set before the Run is constructed, so that the choice of dialect is already in place for
  // anything that construction reads from the environment.
  platform.env["CORVELAN_CONSOLE"] = "dos";
  Run run(platform, std::move(words));
  run.OutputRedirected = !platform.terminal;
  try {
    body(run);
  } catch (const RunHalt& halt) {
    // The code is written only when the run halts. Callers start it at -1, so a body that simply
    // returns leaves -1 and fails a comparison with an exit code.
    if (code != nullptr) *code = halt.Code;
  }
  run.Console.finish();
  return platform.out;
}

TEST(Banner, FourLinesOf76Characters) {
  FakePlatform platform;
  const auto lines = Lines(Output(platform, {}, [](corvelan::Run& run) { ShowBanner(run); }));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], B(Rule));
  EXPECT_EQ(lines[3], B(Rule));
  EXPECT_EQ(lines[1].rfind(B("\xC4\xC4\xC4 Corvelan 3.20rx "), 0), 0u);
  for (const std::string& line : lines) {
    ASSERT_EQ(line.rfind(std::string(Bullet), 0), 0u);
    const std::string text = line.substr(Bullet.size());
    EXPECT_EQ(text.size(), 76u) << text;
    EXPECT_EQ(text.substr(0, 3), "\xC4\xC4\xC4");
    EXPECT_EQ(text.substr(73), "\xC4\xC4\xC4");
  }
  EXPECT_NE(lines[2], lines[0]);
}

// Option rows start their description at column 10 after the bullet: "/SETIPn" is 7 characters and
// gets 3 blanks, "/?, /H" is 6 and gets 4. The macro row "/c" has a narrower name column, with its
// description at column 4.
TEST(OptionHelpLine, DescriptionsLineUp) {
  struct Case {
    int id;
    std::string line;
  };
  const Case cases[] = {
      {OptSETIP, "/SETIPn   change IP to n"},
      {OptMacroC, "/c  evaluate a long call (only EXE)"},
      {OptHELP, "/?, /H    this help screen"},
      {OptMACRO, "/MACROx   execute macro commands \"x\""},
  };
  for (const Case& c : cases) {
    FakePlatform platform;
    EXPECT_EQ(Output(platform, {}, [&](corvelan::Run& run) { OptionHelpLine(run, c.id); }),
              B(c.line) + "\r\n");
  }
}

// The echo repeats switches in the case they were typed, even the unknown /FOO, and leaves out the
// mask A.EXE. The rows below depend on the flags set here, not on the words: no value is parsed
// from /pasLen100, so the row shows 80. PASLEN comes before EXT although /ext was typed first.
TEST(EchoCommandLine, SwitchesAsTypedThenOptionsInForce) {
  FakePlatform platform;
  const std::string out =
      Output(platform, {"/ext", "A.EXE", "/pasLen100", "/FOO"}, [](corvelan::Run& run) {
        run.SetFlag(OptEXT, true);
        run.SetFlag(OptPASLEN, true);
        run.ExtendedOutput = true;
        EchoCommandLine(run);
      });
  EXPECT_EQ(Lines(out), (std::vector<std::string>{
                            B("Commandline: /ext /pasLen100 /FOO"),
                            B(Rule),
                            B("/PASLENn  set the length of the Pascal file to n (80)"),
                            B("/EXT      extended output"),
                            B(Rule),
                        }));
}

// One extended key press takes two calls, first 0 and then the scan code 0x3B. The third call must
// go on to the next key and return its character 'x', not its scan code 0x2D.
TEST(WaitForKey, ExtendedKeyGivesZeroThenItsScanCode) {
  FakePlatform platform;
  platform.pressKeys({{0, 0x3B}, {'x', 0x2D}});
  std::vector<int> keys;
  Output(platform, {}, [&](corvelan::Run& run) {
    for (int i = 0; i < 3; ++i) keys.push_back(WaitForKey(run));
  });
  EXPECT_EQ(keys, (std::vector<int>{0, 0x3B, 'x'}));
}

// Key 2 shows the methods and brings the menu back; q then ends the help with a halt. The exact
// text also fixes the empty bullet line that follows a listing and the one written on leaving.
TEST(HelpSystem, MethodsThenLeave) {
  FakePlatform platform;
  platform.pressKeys("2q");
  int code = -1;
  const std::string out = Output(
      platform, {}, [](corvelan::Run& run) { HelpSystem(run); }, &code);
  EXPECT_EQ(code, exit_code::HelpLeft);
  EXPECT_EQ(out, B("Interactive Corvelan help system:\r\n") + B(Menu + "\r\n") + Prompt + "2\r\n" +
                     B(Rule + "\r\n") + B("Available methods:\r\n") +
                     B("/SETIPn   change IP to n\r\n") +
                     B("/ADDIPn   add IP to old one (subtract if n < 0)\r\n") + B(Rule + "\r\n") +
                     B("\r\n") + B(Menu + "\r\n") + Prompt + "q\r\n" + B("\r\n"));
}

// Each listing as its heading, its first row and its last row, in the order shown.
std::vector<std::string> Outline(const std::string& out) {
  std::vector<std::string> outline;
  const auto lines = Lines(out);
  // The bound leaves room for lines[i + 1], the first row after a heading.
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i].find("Available") == std::string::npos) continue;
    outline.push_back(lines[i]);
    outline.push_back(lines[i + 1]);
    // Walks to the rule that closes the listing, so end - 1 is its last row. Without a closing
    // rule it stops at the end of the text and takes the last line.
    std::size_t end = i + 1;
    while (end < lines.size() && lines[end] != B(Rule)) ++end;
    outline.push_back(lines[end - 1]);
  }
  return outline;
}

// The queued keys end without a leaving key, so the zero key at the end of input closes the menu.
// Key 4 must give the options, methods and macros in that order, which makes nine outline entries;
// keys 1 and 3 in a row give six.
TEST(HelpSystem, ListingsInTheirOrders) {
  const std::vector<std::string> options = {B("Available options:"),
                                            B("/BIN      create binary output to STDOUT"),
                                            B("/MACROx   execute macro commands \"x\"")};
  const std::vector<std::string> methods = {B("Available methods:"), B("/SETIPn   change IP to n"),
                                            B("/ADDIPn   add IP to old one (subtract if n < 0)")};
  const std::vector<std::string> macros = {B("Available macro commands (case sensitive):"),
                                           B("/c  evaluate a long call (only EXE)"),
                                           B("/_  seperator for macro commands (ignored)")};
  struct Case {
    std::string keys;
    std::vector<std::vector<std::string>> listings;
  };
  const Case cases[] = {
      {"1", {options}},
      {"3", {macros}},
      {"4", {options, methods, macros}},
      {"13", {options, macros}},
  };
  for (const Case& c : cases) {
    FakePlatform platform;
    platform.pressKeys(c.keys);
    const std::string out = Output(platform, {}, [](corvelan::Run& run) { HelpSystem(run); });
    std::vector<std::string> expected;
    for (const auto& listing : c.listings)
      expected.insert(expected.end(), listing.begin(), listing.end());
    EXPECT_EQ(Outline(out), expected) << c.keys;
  }
}

TEST(HelpSystem, OptionsListingHoldsIds9To28) {
  FakePlatform platform;
  platform.pressKeys("1");
  const auto lines = Lines(Output(platform, {}, [](corvelan::Run& run) { HelpSystem(run); }));
  const auto first = std::find(lines.begin(), lines.end(), B("Available options:"));
  ASSERT_NE(first, lines.end());
  EXPECT_EQ(*(first - 1), B("Syntax of Corvelan: Corvelan [/option[-]] mask [/option[-]]"));
  const auto rows = std::vector<std::string>(first + 1, first + 21);
  // Row 0 belongs to OptBIN and the last of the 20 rows to LastOption, so an option that is
  // missing or out of order shifts the rows and fails. The two blanks after the name keep a longer
  // name with the same beginning from matching.
  for (int id = OptBIN; id <= LastOption; ++id) {
    const std::string name(OptionTable[static_cast<std::size_t>(id)].DisplayName);
    EXPECT_EQ(rows[static_cast<std::size_t>(id - OptBIN)].rfind(B("/" + name + "  "), 0), 0u) << id;
  }
  EXPECT_EQ(*(first + 21), B(Rule));
}

// F1 and the end of input both arrive as a zero character, which is echoed as a NUL byte. The
// string is built with a count because a literal "\0" would convert to an empty string. The menu
// is not shown a second time, and the exit code is the same for all five cases.
TEST(HelpSystem, AnyOtherKeyLeavesAfterEchoingIt) {
  struct Case {
    const char* name;
    std::vector<KeyPress> keys;
    std::string echoed;
  };
  const Case cases[] = {
      {"q", {{'q', 0x10}}, "q"},
      {"Enter", {{'\r', 0x1C}}, "\r"},
      {"Escape", {{27, 0x01}}, "\x1B"},
      {"F1", {{0, 0x3B}}, std::string(1, '\0')},
      {"EndOfInput", {}, std::string(1, '\0')},
  };
  for (const Case& c : cases) {
    FakePlatform platform;
    platform.pressKeys(c.keys);
    int code = -1;
    const std::string out = Output(
        platform, {}, [](corvelan::Run& run) { HelpSystem(run); }, &code);
    EXPECT_EQ(code, exit_code::HelpLeft) << c.name;
    EXPECT_EQ(out, B("Interactive Corvelan help system:\r\n") + B(Menu + "\r\n") + Prompt +
                       c.echoed + "\r\n" + B("\r\n"))
        << c.name;
  }
}

// Key 1 is waiting, yet neither the heading nor the options listing may appear: the message is the
// whole output. This depends on Output copying the terminal state into OutputRedirected before the
// body runs.
TEST(HelpSystem, RefusesRedirectedOutputBeforeAnythingElse) {
  FakePlatform platform;
  platform.terminal = false;
  platform.pressKeys("1");
  int code = -1;
  const std::string out = Output(
      platform, {}, [](corvelan::Run& run) { HelpSystem(run); }, &code);
  EXPECT_EQ(code, exit_code::HelpRedirected);
  EXPECT_EQ(out, B("The help system cannot work if the output is redirected ...\r\n"));
}

// A line without its spaces and slashes: the menu shows "/SETIPn   change IP
// to n" and "/c  ...", --help the same texts in columns.
std::string Squeezed(std::string line) {
  std::erase_if(line, [](char c) { return c == ' ' || c == '/'; });
  return line;
}

// Key 4 prints every listing, and each row that starts with a slash must also be found in the
// usage text. The row count guards against a loop that compares nothing, and it ties the menu to
// the size of the option table.
TEST(UsageText, ListsEveryLineOfTheHelpMenuAndTheExitStatuses) {
  FakePlatform platform;
  platform.pressKeys("4");
  std::vector<std::string> usage = Lines(UsageText());
  std::transform(usage.begin(), usage.end(), usage.begin(), Squeezed);
  int rows = 0;
  for (const std::string& line :
       Lines(Output(platform, {}, [](corvelan::Run& run) { HelpSystem(run); }))) {
    if (!line.starts_with(B("/"))) continue;
    ++rows;
    EXPECT_NE(std::find(usage.begin(), usage.end(), Squeezed(line.substr(Bullet.size()))),
              usage.end())
        << line;
  }
  EXPECT_EQ(rows, OptionCount);
  for (const char* status : {"0", "1", "2", "149", "203", "255"}) {
    EXPECT_NE(std::find_if(usage.begin(), usage.end(),
                           [&](const std::string& line) {
                             // The character after the status must not be a digit, or "2" would be
                             // satisfied by the line for 203 or 255. The length is tested first,
                             // since a three-digit status makes the next test read index 3.
                             // Leading blanks are already gone, as the usage lines were squeezed.
                             return line.starts_with(status) && line.size() > 3 &&
                                    !IsDigit(line[std::string_view(status).size()]);
                           }),
              usage.end())
        << status;
  }
}

}  // namespace
}  // namespace corvelan
