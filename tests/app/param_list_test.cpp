/*
 * Feeds word lists to ParamList and checks what it makes of them at each stage. Quotes first join
 * words into parameters, which are then sorted into switches and masks; lookups by keyword work on
 * the switches. Parameters, switches and masks are numbered from 1, which leaves 0 free for a
 * keyword that was not found. The last test reads the text, number and negation of a switch, where
 * the first matching word counts.
 */
#include "app/param_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvelan {
namespace {

using Words = std::vector<std::string>;

std::vector<std::string> Switches(const ParamList& list) {
  std::vector<std::string> result;
  for (int i = 1; i <= list.SwitchCount(); ++i) result.push_back(list.SwitchAt(i));
  return result;
}

std::vector<std::string> Masks(const ParamList& list) {
  std::vector<std::string> result;
  for (int i = 1; i <= list.MaskCount(); ++i) result.push_back(list.MaskAt(i));
  return result;
}

TEST(ParamList, QuotesJoinWordsIntoOneParameter) {
  struct Case {
    const char* name;
    Words words;
    Words parameters;
  };
  // A word starting with a quote opens a parameter, and the next words are added with one space
  // each until one ends in a quote. If none does, the last character is dropped all the same, so
  // "ABC becomes AB. A quote standing alone only opens, which is why the x after it gets a leading
  // space.
  const Case cases[] = {
      {"plain words", {"a.exe", "/EXT"}, {"a.exe", "/EXT"}},
      {"quoted mask keeps one space", {"\"C:\\MY", "DIR\\*.EXE\""}, {"C:\\MY DIR\\*.EXE"}},
      {"quoted switch", {"\"/NAMEA", "B\"", "x"}, {"/NAMEA B", "x"}},
      {"word quoted alone", {"\"a.exe\"", "b"}, {"a.exe", "b"}},
      {"never closed takes the rest", {"\"A", "B", "\"ABC"}, {"A B \"AB"}},
      {"unclosed single word", {"\"ABC"}, {"AB"}},
      {"lone quote opens", {"\"", "x\"", "y"}, {" x", "y"}},
      {"empty quotes", {"\"\"", "y"}, {"", "y"}},
      {"quote inside a word", {"a\"b", "c"}, {"a\"b", "c"}},
      {"word with spaces from the shell", {"my dir/a.exe"}, {"my dir/a.exe"}},
      {"long parameter is cut", {std::string(300, 'x')}, {std::string(255, 'x')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ParamList list(c.words);
    // Has to stop the test on a mismatch, because the loop below indexes the expected words by the
    // list's own count.
    ASSERT_EQ(list.ParameterCount(), static_cast<int>(c.parameters.size()));
    for (int n = 1; n <= list.ParameterCount(); ++n) {
      EXPECT_EQ(list.Parameter(n), c.parameters[static_cast<std::size_t>(n - 1)]);
    }
    EXPECT_EQ(list.Parameter(0), "");
  }
}

TEST(ParamList, SortsSwitchesAndMasksInOrder) {
  struct Case {
    const char* name;
    Words words;
    Words switches;
    Words masks;
  };
  // The first unquoted -- is itself kept as a switch and turns what follows into masks, a second
  // -- included. Quoted, it is a plain switch, and /tmp/a after it stays a switch too.
  const Case cases[] = {
      {"mixed", {"/EXT", "a.exe", "-NOPAS", "b.exe"}, {"/EXT", "-NOPAS"}, {"a.exe", "b.exe"}},
      {"quoted dash is a switch", {"\"-NAME", "X\""}, {"-NAME X"}, {}},
      {"double dash ends the switches",
       {"/EXT", "a.exe", "--", "/tmp/b.exe", "-c.exe"},
       {"/EXT", "--"},
       {"a.exe", "/tmp/b.exe", "-c.exe"}},
      {"double dash twice", {"--", "--"}, {"--"}, {"--"}},
      {"double dash quoted is no end", {"\"--\"", "/tmp/a"}, {"--", "/tmp/a"}, {}},
      {"three dashes are a switch", {"---", "/x"}, {"---", "/x"}, {}},
      {"nothing", {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ParamList list(c.words);
    EXPECT_EQ(Switches(list), c.switches);
    EXPECT_EQ(Masks(list), c.masks);
  }
}

TEST(ParamList, AbsolutePathsAreMasksWhereSlashMayStartAPath) {
  struct Case {
    const char* name;
    Words words;
    bool slashMayStartPath;
    Words switches;
    Words masks;
  };
  // Where a slash may start a path, /bin/ls with its second slash becomes a mask, while /EXT and
  // /x stay switches. NAME is an exception, since its value may itself be a path. Words starting
  // with a dash are not affected.
  const Case cases[] = {
      {"paths among switches",
       {"/EXT", "/data/a.exe", "/bin/ls", "/x"},
       true,
       {"/EXT", "/x"},
       {"/data/a.exe", "/bin/ls"}},
      {"NAME with a path stays a switch", {"/name/data/sig.inc"}, true, {"/name/data/sig.inc"}, {}},
      {"quoted path with a space", {"\"/my", "dir/a.exe\""}, true, {}, {"/my dir/a.exe"}},
      {"a dash word is still a switch", {"-data/a.exe"}, true, {"-data/a.exe"}, {}},
      {"after a double dash as before", {"--", "/bin/ls"}, true, {"--"}, {"/bin/ls"}},
      {"a host where slash only starts switches", {"/bin/ls"}, false, {"/bin/ls"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ParamList list(c.words, c.slashMayStartPath);
    EXPECT_EQ(Switches(list), c.switches);
    EXPECT_EQ(Masks(list), c.masks);
    // /bin/ls must not turn /BIN on where it is a path.
    EXPECT_EQ(list.IsSwitchGiven("BIN"), c.switches == Words{"/bin/ls"});
  }
  EXPECT_EQ(ParamList({"/NAME/data/sig.inc"}, true).SwitchText("NAME"), "/data/sig.inc");
}

TEST(ParamList, FindSwitchMatchesPrefixesWithTheOtherFormAbsent) {
  struct Case {
    Words words;
    const char* keyword;
    int found;
  };
  // The result is the position among the parameters with masks counted, so /PASLEN100 after a.exe
  // is 2. Case is ignored and characters after the keyword are allowed. /EXT-EXT fails because it
  // also contains -EXT, while the minus ending /EXT- does no harm.
  const Case cases[] = {
      {{"/pasLen100"}, "PASLEN", 1},
      {{"-PASLEN100"}, "paslen", 1},
      {{"a.exe", "/PASLEN100"}, "PASLEN", 2},
      {{"/EXTRA"}, "EXT", 1},
      {{"/NOCONFIG"}, "NOCON", 1},
      {{"/NOCONFIG"}, "NOCFG", 0},
      {{"/DIFFERENT"}, "DIFF", 1},
      {{"/FOO"}, "EXT", 0},
      {{"/EXT-EXT"}, "EXT", 0},
      {{"/EXT/EXT"}, "EXT", 1},  // only the other form spoils a match
      {{"-EXT-"}, "EXT", 1},
      {{"/EXT", "/EXT-"}, "EXT", 1},
      {{"/EXT-EXT", "/EXT"}, "EXT", 2},
      {{"x/EXT"}, "EXT", 0},
      {{"/EXT"}, "", 0},
      {{"/EXT"}, "EXTENDED", 0},
      {{"/NOHEADX"}, "NOHEADER", 1},  // only six characters of the keyword count
      {{"/h"}, "h", 1},
      {{"-?"}, "?", 1},
      {{"/HELP"}, "h", 1},
      {{"--", "/EXT"}, "EXT", 0},
      {{"/EXT", "--", "/EXT"}, "EXT", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words) + " " + c.keyword);
    const ParamList list(c.words);
    EXPECT_EQ(list.FindSwitch(c.keyword), c.found);
    EXPECT_EQ(list.IsSwitchGiven(c.keyword), c.found != 0);
  }
}

TEST(ParamList, SwitchesMatchingNoKeyword) {
  const std::vector<std::string_view> keywords = {"EXT", "PASLEN", "h"};
  struct Case {
    Words words;
    Words unknown;
  };
  // /EXTT and /Help are not reported, because EXT and h match their beginnings. An unquoted -- is
  // not reported either, nor is /BAR after it, which is a mask by then.
  const Case cases[] = {
      {{"/PASLN40", "/EXTT", "-pasLen5", "/Help"}, {"/PASLN40"}},
      // Both forms in one word match nothing; a second /EXT still matches.
      {{"/EXT-EXT", "/EXT", "/EXT-"}, {"/EXT-EXT"}},
      {{"-", "/", "a.exe"}, {"-", "/"}},
      {{"/FOO", "--", "/BAR"}, {"/FOO"}},
      {{"\"--\""}, {"--"}},  // quoted, it ends nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    EXPECT_EQ(ParamList(c.words).SwitchesMatchingNone(keywords), c.unknown);
  }
}

TEST(ParamList, ValuesAndNegation) {
  struct Case {
    Words words;
    const char* keyword;
    std::string text;
    std::int32_t number;
    bool negated;
  };
  // A number is taken only if the whole text reads as one: 16- gives 0, $90 gives 9 * 16 = 144.
  // Negation looks at the last character, so /ADDIP-16 is not negated but /NAMEout.inc- is. With
  // both /EXT and /EXT- given, the first decides.
  const Case cases[] = {
      {{"/PASLEN100"}, "PASLEN", "100", 100, false},
      {{"/pasLen100"}, "PASLEN", "100", 100, false},
      {{"/PASLEN=100"}, "PASLEN", "=100", 0, false},
      {{"/MAGIC$90"}, "MAGIC", "$90", 144, false},
      {{"/ADDIP-16"}, "ADDIP", "-16", -16, false},
      {{"/ADDIP16-"}, "ADDIP", "16-", 0, true},
      {{"/NAMEOUT.INC"}, "NAME", "OUT.INC", 0, false},
      {{"/NAMEout.inc-"}, "NAME", "out.inc-", 0, true},
      {{"\"/NAMEA", "B\""}, "NAME", "A B", 0, false},
      {{"/MACROjk"}, "MACRO", "jk", 0, false},
      {{"/NOHEADx"}, "NOHEADER", "x", 0, false},
      {{"/SETIP"}, "SETIP", "", 0, false},
      {{"/EXT-"}, "EXT", "-", 0, true},
      {{"/EXT", "/EXT-"}, "EXT", "", 0, false},
      {{"a.exe"}, "EXT", "", 0, false},
      {{"\"/SETIP", "5\""}, "SETIP", " 5", 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words) + " " + c.keyword);
    const ParamList list(c.words);
    EXPECT_EQ(list.SwitchText(c.keyword), c.text);
    EXPECT_EQ(list.SwitchNumber(c.keyword), c.number);
    EXPECT_EQ(list.IsSwitchNegated(c.keyword), c.negated);
  }
}

}  // namespace
}  // namespace corvelan
