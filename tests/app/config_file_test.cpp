/*
 * Feeds configuration files to ReadConfiguration on a fake platform and checks the text, exit
 * code, option flags and Pascal file name that result. ReadWith does one such reading in a fresh
 * Run and gathers everything into a ConfigResult, also when the reading ends in a halt. One table
 * of cases covers the contents of a file, another the places where the file is looked for. The
 * last tests go through RunProgram instead, because the effect of negations and of /NOCFG shows
 * only when the command line is handled too.
 */
#include "app/config_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/run.h"
#include "app/run_program.h"
#include "support/console.h"
#include "support/halt.h"
#include "support/option_table.h"
#include "testlib/fake_platform.h"

namespace corvelan {
namespace {

using testing::FakePlatform;

// Stands for a reading that came back without a halt; the refused lines in the table end with code
// 1.
constexpr int Returned = -1;
const std::string CwdConfig = "/work/CORVELAN.CFG";

// The state after a reading. flagsOn is in ascending option id order, not in the order of the
// file: ExampleFile has /EXT before /NAME but expects OptNAME before OptEXT.
struct ConfigResult {
  int code = Returned;
  std::string out;
  std::vector<int> flagsOn;
  std::string pasFileName;
};

// Reads the configuration of `platform` in a fresh run with extended output on.
ConfigResult ReadWith(FakePlatform& platform, bool extended = true) {
  platform.env["CORVELAN_CONSOLE"] = "dos";
  Run run(platform, {});
  run.ExtendedOutput = extended;
  ConfigResult result;
  try {
    // A bad line ends the reading with a halt. It is caught here so that the flags set by earlier
    // lines can still be collected from the run below.
    ReadConfiguration(run);
  } catch (const RunHalt& halt) {
    result.code = halt.Code;
  }
  run.Console.finish();
  result.out = platform.out;
  for (int id = FirstOption; id <= LastOption; ++id) {
    if (run.Flag(id)) result.flagsOn.push_back(id);
  }
  result.pasFileName = run.PasFileName;
  return result;
}

// The leading line end closes the line on which the heading and the accepted options stand, and it
// is written even when extended output is off. For an option that is known but not allowed, the
// table expects one more line end before this report.
std::string ErrorReport(int line, const std::string& message) {
  return "\r\nError in configuration file line " + std::to_string(line) + ":\r\n" + message +
         "\r\n\r\n";
}

const std::string Heading = " \xFE Configuration file:";
const std::string NoOption = "Entry is no option. Options start with \"-\" or \"/\".";

// One file content with its expected result. The default Pascal file name is the one a run keeps
// when no /NAME line is accepted, so only cases that set a name give another.
struct LineCase {
  const char* name;
  std::string content;
  std::string out;
  int code;
  std::vector<int> flagsOn;
  std::string pasFileName = "_outexe.inc";
};

class ConfigLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(ConfigLines, ReportsAndFlags) {
  const LineCase& c = GetParam();
  FakePlatform platform;
  platform.addFile(CwdConfig, c.content);
  const ConfigResult result = ReadWith(platform);
  EXPECT_EQ(result.out, c.out);
  EXPECT_EQ(result.code, c.code);
  EXPECT_EQ(result.flagsOn, c.flagsOn);
  EXPECT_EQ(result.pasFileName, c.pasFileName);
  // Holds for the refused files too: a halt in the middle of the file must not leave it open.
  EXPECT_EQ(platform.openHandles(), 0);
}

const std::string LongLine = "/EXT" + std::string(251, ' ') + "junk";

INSTANTIATE_TEST_SUITE_P(
    Table, ConfigLines,
    ::testing::Values(
        LineCase{"CommentsOnly",
                 "; nothing here\r\n\r\n   \t; indented\r\n",
                 Heading + "\r\n",
                 Returned,
                 {}},
        LineCase{"ExampleFile",
                 "/NOHEAD ; no banner\r\n-ext\r\n\r\n; comment\r\n/NAME = C:\\SIG\\OUT.INC\r\n",
                 Heading + " /NOHEAD /EXT /NAME\r\n",
                 Returned,
                 {OptNOHEAD, OptNAME, OptEXT},
                 "C:\\SIG\\OUT.INC"},
        LineCase{"NoSlash", "NOHEAD\r\n", Heading + ErrorReport(1, NoOption), 1, {}},
        LineCase{"SlashAlone", "/\r\n", Heading + ErrorReport(1, NoOption), 1, {}},
        LineCase{"NoPrefixMatching",
                 "/NOH\r\n",
                 Heading + ErrorReport(1, "Unknown switch \"NOH\""),
                 1,
                 {}},
        LineCase{
            "NoNegation", "/EXT-\r\n", Heading + ErrorReport(1, "Unknown switch \"EXT-\""), 1, {}},
        LineCase{"NumberOptionRefused",
                 "/PASLEN=100\r\n",
                 Heading + "\r\n" +
                     ErrorReport(1, "The option PASLEN is not allowed in the configuration file."),
                 1,
                 {}},
        LineCase{"NameWithoutValue",
                 "/NAME=\r\n",
                 Heading + ErrorReport(1, "Please give a value for the pascal file."),
                 1,
                 {}},
        LineCase{"NameAloneWithoutValue",
                 "/NAME\r\n",
                 Heading + ErrorReport(1, "Please give a value for the pascal file."),
                 1,
                 {}},
        LineCase{"NameUpperCased",
                 "/name = c:\\sig\\out.inc\r\n",
                 Heading + " /NAME\r\n",
                 Returned,
                 {OptNAME},
                 "C:\\SIG\\OUT.INC"},
        LineCase{"ValueIgnored", "/EXT=whatever\r\n", Heading + " /EXT\r\n", Returned, {OptEXT}},
        LineCase{"LineNumberCountsComments",
                 "; one\r\n; two\r\n/FOO\r\n",
                 Heading + ErrorReport(3, "Unknown switch \"FOO\""),
                 1,
                 {}},
        LineCase{"EarlierLinesStayMade",
                 "/OVER\n\n/NOCFG\n",
                 Heading + " /OVER\r\n" +
                     ErrorReport(3, "The option NOCFG is not allowed in the configuration file."),
                 1,
                 {OptOVER}},
        LineCase{"LongLineCutAndStillOneLine",
                 LongLine + "\r\n/FOO\r\n",
                 Heading + " /EXT" + ErrorReport(2, "Unknown switch \"FOO\""),
                 1,
                 {OptEXT}},
        LineCase{"LastLineWithoutLineEnd", "/BIN", Heading + " /BIN\r\n", Returned, {OptBIN}},
        // DOS text lines end at a lone CR too: no name ends in one.
        LineCase{"LoneCrEndsALine",
                 "/NAME = spaced.inc\r/NOHEAD\r\r\n/FOO",
                 Heading + " /NAME /NOHEAD" + ErrorReport(4, "Unknown switch \"FOO\""),
                 1,
                 {OptNOHEAD, OptNAME},
                 "SPACED.INC"},
        LineCase{"CutNameRefused",
                 "/NAME=" + std::string(260, 'n') + "\r\n",
                 Heading + ErrorReport(1,
                                       "The line is too long for a pascal file name: at most "
                                       "255 characters."),
                 1,
                 {}},
        LineCase{"CtrlZEndsTheFile",
                 "/NONE\r\n\x1A/FOO\r\n",
                 Heading + " /NONE\r\n",
                 Returned,
                 {OptNONE}}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return info.param.name; });

// The warning appears although extended output is off. Only OptOVER may be set: nothing is taken
// from the unreadable file, and the one beside the program is read in its place.
TEST(ConfigFile, AFileThatCannotBeReadGetsOneWarningAndTheNextPlaceIsTried) {
  FakePlatform platform;
  platform.addFile(CwdConfig, "/NOHEAD\r\n");
  platform.failOpen(CwdConfig, io::AccessDenied);
  platform.addFile("/opt/corvelan/bin/CORVELAN.CFG", "/OVER\r\n");
  const ConfigResult result = ReadWith(platform, false);
  EXPECT_EQ(result.out, " \xFE Warning: the configuration file " + CwdConfig +
                            " cannot be read: File access denied\r\n");
  EXPECT_EQ(result.flagsOn, std::vector<int>{OptOVER});
}

TEST(ConfigFile, VerboseTextOnlyWithExtendedOutput) {
  FakePlatform platform;
  platform.addFile(CwdConfig, "/NODIS\r\n/NOH\r\n");
  const ConfigResult result = ReadWith(platform, false);
  EXPECT_EQ(result.out, ErrorReport(2, "Unknown switch \"NOH\""));
  EXPECT_EQ(result.flagsOn, std::vector<int>{OptNODIS});
}

struct PlaceCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<int> flagsOn;
};

class ConfigPlaces : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(ConfigPlaces, FileFound) {
  FakePlatform platform;
  for (const auto& [path, content] : GetParam().files) platform.addFile(path, content);
  EXPECT_EQ(ReadWith(platform).flagsOn, GetParam().flagsOn);
}

// At most one file is used: with both present, only the flag from the current directory is set.
// The last case adds a file below /work/CORVELAN.CFG, which makes that name a directory, and the
// search must go on to the program's own directory.
INSTANTIATE_TEST_SUITE_P(
    Table, ConfigPlaces,
    ::testing::Values(
        PlaceCase{"None", {}, {}},
        PlaceCase{"BesideTheProgram", {{"/opt/corvelan/bin/CORVELAN.CFG", "/OVER"}}, {OptOVER}},
        PlaceCase{"CurrentDirectoryWins",
                  {{CwdConfig, "/NODIS"}, {"/opt/corvelan/bin/CORVELAN.CFG", "/OVER"}},
                  {OptNODIS}},
        PlaceCase{"NameInAnyCase", {{"/work/Corvelan.cfg", "/NOCON"}}, {OptNOCON}},
        PlaceCase{
            "BesideTheProgramInAnyCase", {{"/opt/corvelan/bin/corvelan.cfg", "/BIN"}}, {OptBIN}},
        PlaceCase{"DirectoryOfThatNameSkipped",
                  {{"/work/CORVELAN.CFG/x", ""}, {"/opt/corvelan/bin/CORVELAN.CFG", "/DIFF"}},
                  {OptDIFF}}),
    [](const ::testing::TestParamInfo<PlaceCase>& info) { return info.param.name; });

// The whole run: the file is read between the option checks and the negations.
std::string RunOutput(const std::string& config, std::vector<std::string> words) {
  FakePlatform platform;
  platform.env["CORVELAN_CONSOLE"] = "dos";
  platform.addFile(CwdConfig, config);
  // The exit code is dropped, since the callers look only at the text.
  RunProgram(platform, std::move(words));
  return platform.out;
}

// The first check shows that the file alone suppresses the banner, so the second proves that the
// negation undoes it and not that the file was ignored. Position 0 means that nothing is written
// before the banner.
TEST(ConfigFileInRun, NegationOnTheCommandLineBeatsTheFile) {
  const std::string banner = std::string(Bullet) + RuleLine() + "\r\n";
  EXPECT_EQ(RunOutput("/NOHEAD", {}).find(banner), std::string::npos);
  EXPECT_EQ(RunOutput("/NOHEAD", {"/NOHEAD-"}).find(banner), 0u);
  EXPECT_EQ(RunOutput("/EXT", {"/EXT-"}).find("Commandline:"), std::string::npos);
}

// The file holds an unknown switch, so reading it would give an error, and /EXT would make its
// heading visible. With both texts absent, the file was not processed.
TEST(ConfigFileInRun, NocfgSkipsTheFile) {
  const std::string out = RunOutput("/FOO", {"/NOCFG", "/EXT"});
  EXPECT_EQ(out.find("Configuration file"), std::string::npos);
  EXPECT_EQ(out.find("Error in configuration file"), std::string::npos);
}

}  // namespace
}  // namespace corvelan
