// The interactive help on a real pseudo-terminal, as a person at the keyboard
// would use it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testlib/binary_runner.h"
#include "testlib/messages.h"
#include "testlib/pty_session.h"

namespace corvelan::testing {
namespace {

// The two backspaces move the cursor from behind the closing bracket onto the blank between the
// brackets, where the key's echo then appears.
const std::string Prompt = " \xFE Your selection: ( )\b\b";

std::vector<std::string> Corvelan(std::vector<std::string> args) {
  args.insert(args.begin(), CorvelanBinary());
  return args;
}

// The search goes on one character after each hit, so overlapping hits count too.
std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

TEST(HelpOnTerminal, MenuKeysShowTheirListingsAndTheMenuReturns) {
  struct Step {
    std::string key;
    std::vector<std::string> headings;
  };
  const std::string options = "Available options:";
  const std::string methods = "Available methods:";
  const std::string macros = "Available macro commands (case sensitive):";
  const Step steps[] = {
      {"1", {options}},
      {"2", {methods}},
      {"3", {macros}},
      {"4", {options, methods, macros}},
  };
  // Without arguments the program opens the interactive help.
  PtySession session(Corvelan({}));
  session.waitFor("Interactive Corvelan help system:");
  session.waitFor(Prompt);
  for (const Step& step : steps) {
    // A key sent before the program has switched the terminal would still be handled in the old
    // mode, so each press waits for the switch.
    session.waitForKeyMode();
    session.press(step.key);
    session.waitFor(step.key + "\r\n");
    session.waitFor(Prompt);
    // The session's output keeps growing; cutting at the last echo of this key leaves its listing
    // and the menu that came back.
    const std::string shown = session.out().substr(session.out().rfind(step.key + "\r\n"));
    // The position carries over from one heading to the next, so for key 4 the three headings must
    // appear in this order.
    std::size_t at = 0;
    for (const std::string& heading : step.headings) {
      at = shown.find(heading, at);
      EXPECT_NE(at, std::string::npos) << "key " << step.key << ": " << heading;
    }
    // No further listing may appear: one heading for keys 1 to 3, three for key 4.
    EXPECT_EQ(Count(shown, "Available"), step.headings.size()) << "key " << step.key;
  }
  session.waitForKeyMode();
  session.press("q");
  EXPECT_EQ(session.finish(), 1);
  EXPECT_TRUE(session.modeRestored());
}

TEST(HelpOnTerminal, OtherKeysLeaveAfterTheirEcho) {
  struct Case {
    const char* name;
    std::string typed;
    std::string echoed;
  };
  // One key may be several bytes: the cursor key sends three and is echoed as a single zero byte.
  // The accented letter's two UTF-8 bytes become 0x82, its place in code page 437.
  const Case cases[] = {
      {"q", "q", "q"},
      {"Enter", "\r", "\r"},
      {"Escape", "\x1B", "\x1B"},
      {"CursorUp", "\x1B[A", std::string(1, '\0')},
      {"accented letter in UTF-8", "\xC3\xA9", "\x82"},
      {"letter that code page 437 lacks", "\xC5\x93", "?"},
  };
  for (const Case& c : cases) {
    PtySession session(Corvelan({"/NOHEAD"}));
    session.waitFor(Prompt);
    session.waitForKeyMode();
    session.press(c.typed);
    EXPECT_EQ(session.finish(), 1) << c.name;
    EXPECT_EQ(session.rest(), c.echoed + "\r\n \xFE \r\n") << c.name;
    // A single prompt means that the menu did not come back.
    EXPECT_EQ(Count(session.out(), Prompt), 1u) << c.name;
    // The whole sequence must be consumed; after CursorUp a leftover "[A" would reach whatever
    // reads the terminal next.
    EXPECT_EQ(session.unreadInput(), 0) << c.name;
    EXPECT_TRUE(session.modeRestored()) << c.name;
  }
}

TEST(HelpOnTerminal, KeysFromAPipeAreSingleBytes) {
  // The second argument is the piped input. "2" shows the methods and brings the menu back, hence
  // two prompts, and the end of the input then leaves it.
  PtySession session(Corvelan({"/NOHEAD"}), std::string("2"));
  EXPECT_EQ(session.finish(), 1);
  EXPECT_EQ(Count(session.out(), Prompt), 2u);
  EXPECT_NE(session.out().find("Available methods:"), std::string::npos);
  // The end of the input is read as the key with code 0.
  EXPECT_EQ(session.out().substr(session.out().rfind(Prompt) + Prompt.size()),
            std::string(1, '\0') + "\r\n \xFE \r\n");
}

TEST(HelpOnTerminal, RedirectedOutputIsRefusedFirst) {
  TempDir dir;
  BinaryOptions options;
  options.directory = dir.path();
  const BinaryResult result = RunCorvelan({"/NOHEAD"}, options);
  // This refusal ends with 2, while leaving the menu by a key ends with 1.
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(result.out, BulletLine("The help system cannot work if the output is redirected ..."));

  // With the banner on, the refusal is the last line, and no part of the menu may come before it.
  const BinaryResult withBanner = RunCorvelan({}, options);
  EXPECT_EQ(withBanner.exitCode, 2);
  const auto lines = Lines(withBanner.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), Bullet("The help system cannot work if the output is redirected ..."));
  EXPECT_EQ(withBanner.out.find("Interactive"), std::string::npos);
}

}  // namespace
}  // namespace corvelan::testing
