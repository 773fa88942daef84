/*
 * Checks how words with two dashes are separated from the DOS style command line and turned into
 * host options. TakeLongOptions first removes them from the word list, then the run sorts the
 * remaining words into switches and masks, and ParseLongOptions reads the removed words into an
 * action, option values or an error text. The order matters: a long option left in the list would
 * be taken for a switch or a mask.
 */
#include "app/long_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/run.h"
#include "testlib/test_run.h"

namespace corvelan {
namespace {

using Words = std::vector<std::string>;

// The words taken out are returned and the rest stay in the list in their order. The last case
// shows that quotes come first: the "--" between "x and y" is part of a mask and does not end the
// options, so the --help behind it is still taken.
TEST(LongOptions, TakenOnlyBeforeALoneDoubleDashAndNeverFromDosSwitches) {
  struct Case {
    Words words;
    Words taken;
    Words kept;
  };
  const Case cases[] = {
      {{"/EXT", "--yara=a.yar", "a.exe", "--help"}, {"--yara=a.yar", "--help"}, {"/EXT", "a.exe"}},
      // After "--" every word is a mask, a long option's look-alike too.
      {{"--peid=p", "--", "--yara=b", "--"}, {"--peid=p"}, {"--", "--yara=b", "--"}},
      // DOS switch words: one dash, a slash, no letter after the dashes.
      {{"-yara=a", "/--yara=a", "---x", "--1", "--=x"},
       {},
       {"-yara=a", "/--yara=a", "---x", "--1", "--=x"}},
      // Inside double quotes a word belongs to the quoted mask, and so does a "--".
      {{"\"my", "--yara=a\"", "\"x", "--", "y\"", "--help"},
       {"--help"},
       {"\"my", "--yara=a\"", "\"x", "--", "y\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    // TakeLongOptions changes its argument, so it works on a copy of the constant case.
    Words words = c.words;
    EXPECT_EQ(TakeLongOptions(words), c.taken);
    EXPECT_EQ(words, c.kept);
  }
}

// The "--" itself stays among the switches as number 2, and --clamav=c behind it becomes a mask
// despite its look. Switches and masks are counted from 1.
TEST(LongOptions, TheRunSortsOnlyTheRemainingWordsIntoSwitchesAndMasks) {
  testing::TestRun t({"--yara=a.yar", "/EXT", "--rule-name=x", "a.exe", "--", "--clamav=c"});
  EXPECT_EQ(t.run.LongOptionWords, (Words{"--yara=a.yar", "--rule-name=x"}));
  ASSERT_EQ(t.run.Params.SwitchCount(), 2);
  EXPECT_EQ(t.run.Params.SwitchAt(1), "/EXT");
  EXPECT_EQ(t.run.Params.SwitchAt(2), "--");
  ASSERT_EQ(t.run.Params.MaskCount(), 2);
  EXPECT_EQ(t.run.Params.MaskAt(1), "a.exe");
  EXPECT_EQ(t.run.Params.MaskAt(2), "--clamav=c");
}

// A value starts after the first "=", so --peid=a=b.txt names the file a=b.txt. Without --help or
// --version the action is Compare.
TEST(LongOptions, AcceptedWordsFillTheHostOptions) {
  const LongOptions o = ParseLongOptions(
      {"--yara=out/a.yar", "--clamav=/tmp/a.ndb", "--peid=a=b.txt", "--rule-name=_Family_2"});
  EXPECT_EQ(o.Error, "");
  EXPECT_EQ(o.Action, HostAction::Compare);
  EXPECT_EQ(o.Host.YaraFile, "out/a.yar");
  EXPECT_EQ(o.Host.ClamavFile, "/tmp/a.ndb");
  EXPECT_EQ(o.Host.PeidFile, "a=b.txt");
  EXPECT_EQ(o.Host.RuleName, "_Family_2");
  EXPECT_FALSE(o.Host.KeepRelocated);

  // --scan and --goodware may be repeated and collect their values in order, with blanks and a
  // leading @ left as they are. The --yara and --clamav words are there because these options are
  // refused without a rule file.
  const LongOptions scans =
      ParseLongOptions({"--scan=/srv", "--keep-relocated", "--yara=f", "--scan=a b"});
  EXPECT_EQ(scans.Error, "");
  EXPECT_TRUE(scans.Host.KeepRelocated);
  EXPECT_EQ(scans.Host.ScanPaths, (Words{"/srv", "a b"}));
  const LongOptions goodware =
      ParseLongOptions({"--goodware=/srv", "--clamav=f", "--goodware=@list"});
  EXPECT_EQ(goodware.Error, "");
  EXPECT_EQ(goodware.Host.GoodwarePaths, (Words{"/srv", "@list"}));

  EXPECT_EQ(ParseLongOptions({"--version", "--yara=a"}).Action, HostAction::Version);
  // Help wins wherever it stands, as it is the one that explains the others.
  EXPECT_EQ(ParseLongOptions({"--version", "--help"}).Action, HostAction::Help);
  EXPECT_EQ(ParseLongOptions({"--help", "--version", "--help"}).Action, HostAction::Help);
}

// Names must match in full and in lower case, and an empty value is treated like a missing one.
// Some cases satisfy one requirement to reach the next: in --search with --goodware=g and
// --clamav=f, the ClamAV file is enough for --goodware, so the message is about the YARA file that
// --search needs. For --groups, a --json output does not count as a rule file. In the last case
// --peid also lacks its value, but --bad stands before it and is the one reported.
TEST(LongOptions, RefusedWordsAreNamedInTheMessage) {
  const std::string ruleNameRule =
      ". A rule name begins with a letter or _, holds only letters, digits and _, has at most "
      "128 characters and is not a YARA keyword.";
  struct Case {
    Words words;
    std::string error;
  };
  const Case cases[] = {
      {{"--yarra=a.yar"}, "Unknown option --yarra. corvelan --help lists the long options."},
      {{"--YARA=a.yar"}, "Unknown option --YARA. corvelan --help lists the long options."},
      {{"--ver"}, "Unknown option --ver. corvelan --help lists the long options."},
      {{"--yara"}, "Please give a value for option --yara (--yara=FILE)"},
      {{"--clamav="}, "Please give a value for option --clamav (--clamav=FILE)"},
      {{"--rule-name"}, "Please give a value for option --rule-name (--rule-name=NAME)"},
      {{"--help=all"}, "Option --help takes no value"},
      {{"--peid=a", "--peid=b"}, "Option --peid is given more than once"},
      {{"--scan"}, "Please give a value for option --scan (--scan=PATH)"},
      {{"--keep-relocated=yes"}, "Option --keep-relocated takes no value"},
      {{"--scan=/srv"},
       "Option --scan needs --yara=FILE: the files are scanned with the YARA rule"},
      {{"--goodware=/srv", "--peid=f"},
       "Option --goodware needs --yara=FILE or --clamav=FILE: the files are scanned with the "
       "rules"},
      {{"--search", "--yara=f"},
       "Option --search needs --goodware=PATH: a start cannot be judged without unrelated "
       "files"},
      {{"--search", "--goodware=g", "--clamav=f"},
       "Option --search needs --yara=FILE and libyara: the candidates are YARA rules"},
      {{"--groups", "--json=-"},
       "Option --groups needs --yara=FILE, --clamav=FILE or --peid=FILE: it writes a rule per "
       "group"},
      {{"--rule-name=2fast"}, "Invalid value for option --rule-name: 2fast" + ruleNameRule},
      {{"--rule-name=my-rule"}, "Invalid value for option --rule-name: my-rule" + ruleNameRule},
      {{"--rule-name=condition"}, "Invalid value for option --rule-name: condition" + ruleNameRule},
      // The first refused word is the one reported.
      {{"--yara=a", "--bad", "--peid"},
       "Unknown option --bad. corvelan --help lists the long options."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    EXPECT_EQ(ParseLongOptions(c.words).Error, c.error);
  }
}

}  // namespace
}  // namespace corvelan
