/*
 * Runs the option checks over tables of command lines and compares the exit code, the exact output
 * and the settings left in Run. Checked does the work in its constructor: it builds a run from the
 * words, raises the flags, calls CheckOptions and catches a halt, so that a test only has to read
 * code, out() and run. The tables also pin the order of the checks, since a run ends at its first
 * refusal: exclusive pairs, then /NOCON with redirected output, then the values. The last test
 * calls SetPasFileName directly instead.
 */
#include "app/option_checks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/run.h"
#include "support/halt.h"
#include "testlib/messages.h"
#include "testlib/test_run.h"

namespace corvelan {
namespace {

using testing::BulletLine;
using testing::Fatal;
using testing::HaltCodeOf;
using testing::TestRun;
using Words = std::vector<std::string>;

// The option checks as the run sequence calls them: flags from the command
// line, EXT as the verbose switch.
struct Checked {
  // Has to stay declared ahead of run, which is bound to a member of it: members are initialised
  // in the order of their declaration.
  TestRun test;
  Run& run = test.run;
  int code;  // exit code, -1 when the checks passed

  explicit Checked(const Words& words, bool redirected = false) : test(words) {
    run.OutputRedirected = redirected;
    for (int id = FirstOption; id <= LastOption; ++id) {
      // A trailing minus does not matter to IsSwitchGiven, so /EXT- raises the flag here just as
      // /EXT does. Rows below rely on that: /NOPAS- still clashes with /NOCON.
      run.SetFlag(id, run.Params.IsSwitchGiven(KeywordOf(id)));
    }
    run.ExtendedOutput = run.Flag(OptEXT);
    code = HaltCodeOf([this] { CheckOptions(run); });
  }
  std::string out() { return test.out(); }
};

TEST(OptionChecks, RefusedValuesEndTheRunWithTheirMessage) {
  struct Case {
    Words words;
    std::string message;
  };
  // A value that does not read as a number counts as 0, and the lower bound then decides: /STOPMx
  // and /PASLEN=80 are refused because 0 is below 1, while /SETIPxyz passes in a later test
  // because 0 is a valid SETIP.
  const Case cases[] = {
      {{"/SETIP"}, "Please give a value for option SETIP"},
      {{"/NAME"}, "Please give a value for option NAME"},
      {{"/MACRO"}, "Please give a value for option MACRO"},
      // The value checks come in their order: SETIP is asked for before PASLEN.
      {{"/PASLEN", "/SETIP"}, "Please give a value for option SETIP"},
      {{"/SETIP65536"}, "Invalid value for option SETIP. Valid values are between 0 and 65535."},
      {{"/SETIP-1"}, "Invalid value for option SETIP. Valid values are between 0 and 65535."},
      {{"/ADDIP-65535"},
       "Invalid value for option ADDIP. Valid values are between -65534 and 65535."},
      {{"/ADDIP65536"},
       "Invalid value for option ADDIP. Valid values are between -65534 and 65535."},
      {{"/MAGIC256"}, "Invalid value for option MAGIC. Valid values are between 0 and 255."},
      {{"/MAGIC-1"}, "Invalid value for option MAGIC. Valid values are between 0 and 255."},
      {{"/STOPB0"}, "Invalid value for option STOPB. Valid values are greater than 1."},
      {{"/STOPE0"}, "Invalid value for option STOPE. Valid values are greater than 1."},
      {{"/STOPMx"}, "Invalid value for option STOPM. Valid values are greater than 1."},
      {{"/GOTO-1"}, "Invalid value for option GOTO. Valid values are greater than 0."},
      {{"/GOTO-5"}, "Invalid value for option GOTO. Valid values are greater than 0."},
      {{"/PASLEN=80"}, "Invalid value for option PASLEN. Valid values are greater than 1."},
      {{"/SETIP5", "/GOTO9"}, "It's not possible to use /GOTO and /SETIP at the same time"},
      {{"/NOPAS-", "/NOCON"}, "It's not possible to use /NOPAS and /NOCON at the same time"},
      {{"/BIN", "/EXT-"}, "It's not possible to use /BIN and /EXT at the same time"},
      {{"/NAMEAB:C"}, "The position of the \":\" in the new Pascal filename is invalid"},
      {{"/NAMEA:\\\\B"}, "An invalid backslash was found in the new Pascal filename"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    Checked checked(c.words);
    EXPECT_EQ(checked.code, exit_code::Fatal);
    // Compared as a whole, so a refused run may write nothing besides its one message.
    EXPECT_EQ(checked.out(), Fatal(c.message));
  }
}

TEST(OptionChecks, ExclusivePairsAreCheckedInOrder) {
  // Each case holds both options of one pair and, where possible, options of
  // later pairs, so that the first pair in order is the one reported.
  struct Case {
    Words words;
    const char* a;
    const char* b;
  };
  // Read from the top, the rows give the order of the pairs. /END1 /GOTO1 /SETIP1 breaks three
  // exclusions at once, and END with GOTO is the one named. The message also keeps a fixed order
  // within a pair: /PASLEN5 /NOPAS is reported as NOPAS and PASLEN.
  const Case cases[] = {
      {{"/ADDIP1", "/SETIP1", "/GOTO1", "/END1"}, "ADDIP", "SETIP"},
      {{"/ADDIP1", "/GOTO1", "/END1"}, "ADDIP", "GOTO"},
      {{"/ADDIP1", "/END1", "/BIN", "/EXT"}, "ADDIP", "END"},
      {{"/END1", "/GOTO1", "/SETIP1"}, "END", "GOTO"},
      {{"/END1", "/SETIP1", "/BIN", "/EXT"}, "END", "SETIP"},
      {{"/GOTO1", "/SETIP1", "/BIN", "/DIFF"}, "GOTO", "SETIP"},
      {{"/BIN", "/EXT", "/DIFF"}, "BIN", "EXT"},
      {{"/BIN", "/DIFF", "/NOPAS", "/NOCON"}, "BIN", "DIFF"},
      {{"/NOPAS", "/NOCON", "/PASLEN5"}, "NOPAS", "NOCON"},
      {{"/NOPAS", "/PASLEN5"}, "NOPAS", "PASLEN"},
      // The order of the words on the command line does not matter.
      {{"/ADDIP1", "/END1"}, "ADDIP", "END"},
      {{"/SETIP1", "/GOTO1", "/END1"}, "END", "GOTO"},
      {{"/SETIP1", "/END1"}, "END", "SETIP"},
      {{"/DIFF", "/EXT", "/BIN"}, "BIN", "EXT"},
      {{"/DIFF", "/BIN"}, "BIN", "DIFF"},
      {{"/PASLEN5", "/NOCON", "/NOPAS"}, "NOPAS", "NOCON"},
      {{"/PASLEN5", "/NOPAS"}, "NOPAS", "PASLEN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    // Standard output redirected: the exclusions still come before the NOCON test.
    Checked checked(c.words, true);
    EXPECT_EQ(checked.code, exit_code::Fatal);
    EXPECT_EQ(checked.out(), Fatal(std::string("It's not possible to use /") + c.a + " and /" +
                                   c.b + " at the same time"));
  }
}

TEST(OptionChecks, NoConWithRedirectedOutput) {
  // 99999 is above SETIP's limit of 65535 and would be refused too, so getting this message shows
  // that redirection is tested ahead of the values.
  Checked redirected({"/NOCON", "/SETIP99999"}, true);
  EXPECT_EQ(redirected.code, exit_code::Fatal);
  EXPECT_EQ(redirected.out(), Fatal("What the heck you want to redirect?"));
  EXPECT_EQ(Checked({"/NOCON"}, false).code, -1);
}

TEST(OptionChecks, AcceptedValuesBecomeSettings) {
  struct Case {
    Words words;
    // A pointer to member lets one table cover different integer fields of Run; each row names the
    // field its switch should fill.
    std::int32_t corvelan::Run::*setting;
    std::int32_t value;
  };
  // A dollar sign marks hexadecimal: $100 is 256 and $200 is 512. END drops the sign, so /END-100
  // gives 100, whereas ADDIP keeps it and /ADDIP-16 gives -16. The a.exe rows show what a field
  // holds when its switch is absent, such as 80 for PasLength.
  const Case cases[] = {
      {{"/SETIPxyz"}, &corvelan::Run::IpValue, 0},
      {{"/SETIP65535"}, &corvelan::Run::IpValue, 65535},
      {{"/SETIP$100"}, &corvelan::Run::IpValue, 256},
      {{"/ADDIP-65534"}, &corvelan::Run::IpValue, -65534},
      {{"/ADDIP-16"}, &corvelan::Run::IpValue, -16},
      {{"/STOPB1"}, &corvelan::Run::StopBValue, 1},
      {{"/STOPE7"}, &corvelan::Run::StopEValue, 7},
      {{"/STOPM2147483647"}, &corvelan::Run::StopMValue, 2147483647},
      {{"/GOTO0"}, &corvelan::Run::GotoValue, 0},
      {{"/GOTO$200"}, &corvelan::Run::GotoValue, 512},
      {{"/END-100"}, &corvelan::Run::EndValue, 100},
      {{"/END100"}, &corvelan::Run::EndValue, 100},
      {{"a.exe"}, &corvelan::Run::EndValue, 0},
      {{"/PASLEN300"}, &corvelan::Run::PasLength, 300},
      {{"/PASLEN1"}, &corvelan::Run::PasLength, 1},
      {{"a.exe"}, &corvelan::Run::PasLength, 80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    Checked checked(c.words);
    EXPECT_EQ(checked.code, -1) << checked.out();
    EXPECT_EQ(checked.run.*c.setting, c.value);
  }

  Checked magic({"/MAGIC$90"});
  EXPECT_EQ(magic.run.MagicByte, 0x90);
  EXPECT_EQ(Checked({"a.exe"}).run.MagicByte, 0);

  // The trailing minus stays in the file name, although the parameter list also takes it as a
  // negation of the switch.
  Checked text({"/NAMEOUT.INC-", "/MACROjk_m"});
  EXPECT_EQ(text.run.PasFileName, "OUT.INC-");
  EXPECT_EQ(text.run.MacroText, "jk_m");
  EXPECT_EQ(text.out(), "");  // verbose lines only with EXT
}

TEST(OptionChecks, VerboseReportsWithExt) {
  struct Case {
    Words words;
    std::string lines;
  };
  // Numbers appear in decimal and hexadecimal, with two hex digits for MAGIC (144 is 90h) and
  // eight for PASLEN (300 is 0000012Ch). /EXT- reports as well, because Checked applies no
  // negations.
  const Case cases[] = {
      {{"/EXT", "/MAGIC$FF"}, BulletLine("Setting magic number to [255 / FFh]")},
      {{"/EXT-", "/MAGIC144"}, BulletLine("Setting magic number to [144 / 90h]")},
      {{"/EXT", "/PASLEN300"}, BulletLine("Setting Pascal file length to [300 / 0000012Ch]")},
      {{"/EXT", "/NAMEsig.inc"}, BulletLine("Setting Pascal filename to sig.inc")},
      {{"/EXT", "/DIFF"}, BulletLine("Disabling output of pascal file in difference mode")},
      {{"/EXT", "/DIFF", "/NOPAS"}, ""},
      {{"/BIN", "/NODIS"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    Checked checked(c.words);
    EXPECT_EQ(checked.code, -1);
    EXPECT_EQ(checked.out(), c.lines);
  }
}

TEST(OptionChecks, DerivedSettings) {
  // NOPAS and NOCON exclude each other, yet this passes: DIFF switches NOPAS on only after the
  // pairs have been compared. Deriving it earlier would refuse this command line.
  Checked diff({"/DIFF", "/NOCON"});
  EXPECT_EQ(diff.code, -1);
  EXPECT_TRUE(diff.run.Flag(OptNOPAS));

  Checked negatedDiff({"/DIFF-"});
  EXPECT_TRUE(negatedDiff.run.Flag(OptNOPAS));

  Checked bin({"/BIN"});
  EXPECT_TRUE(bin.run.Flag(OptNODIS));

  Checked plain({"a.exe"});
  EXPECT_FALSE(plain.run.Flag(OptNOPAS));
  EXPECT_FALSE(plain.run.Flag(OptNODIS));
}

TEST(OptionChecks, SetPasFileName) {
  struct Case {
    std::string current;
    std::string path;
    std::string result;  // empty: refused
  };
  const Case cases[] = {
      {"_outexe.inc", "C:\\SIG\\A.INC", "C:\\SIG\\A.INC"},
      {"_outexe.inc", "C:", "C:_outexe.inc"},
      {"_outexe.inc", "C:\\", "C:\\_outexe.inc"},
      {"_outexe.inc", "\\A.INC", "\\A.INC"},
      {"_outexe.inc", "\\", "\\_outexe.inc"},
      {"_outexe.inc", "SIG\\", "SIG\\_outexe.inc"},
      {"_outexe.inc", "A.INC", "A.INC"},
      {"_outexe.inc", "C:A:B", "C:A:B"},  // only the first colon is looked at
      {"_outexe.inc", "/tmp/sig.inc", "/tmp/sig.inc"},
      {"OLD.INC", "", "OLD.INC"},
      {"OLD.INC", "D:\\X\\", "D:\\X\\OLD.INC"},
      // Host paths are not cut at the 30 characters of DOS.
      {"_outexe.inc", "/tmp/" + std::string(60, 'a') + ".inc",
       "/tmp/" + std::string(60, 'a') + ".inc"},
      {"_outexe.inc", "C:\\" + std::string(30, 'd') + "\\",
       "C:\\" + std::string(30, 'd') + "\\_outexe.inc"},
      {"_outexe.inc", std::string(300, 'a'), std::string(255, 'a')},
      {"_outexe.inc", "A:\\\\B", ""},
      {"_outexe.inc", "\\\\B", ""},
      {"_outexe.inc", "AB:C", ""},
      {"_outexe.inc", ":A", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    TestRun test;
    corvelan::Run& run = test.run;
    run.PasFileName = c.current;
    const int code = HaltCodeOf([&] { SetPasFileName(run, c.path); });
    if (c.result.empty()) {
      EXPECT_EQ(code, exit_code::Fatal);
      // The refusal has to come before the assignment, so that the old name is still in place
      // after the halt.
      EXPECT_EQ(run.PasFileName, c.current);
    } else {
      EXPECT_EQ(code, -1);
      EXPECT_EQ(run.PasFileName, c.result);
    }
  }
}

}  // namespace
}  // namespace corvelan
