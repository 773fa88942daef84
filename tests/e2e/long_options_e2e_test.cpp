// The long options as a user meets them through the built program.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "testlib/binary_runner.h"
#include "testlib/messages.h"

namespace corvelan::testing {
namespace {

using Words = std::vector<std::string>;

// The bytes of a YARA rule's hex string, without its comments and spaces.
std::string HexString(const std::string& rule) {
  const std::size_t open = rule.find("$sig = {");
  if (open == std::string::npos) return {};
  std::string hex;
  bool comment = false;
  for (std::size_t i = open + 8; i < rule.size() && rule[i] != '}'; ++i) {
    if (rule.compare(i, 2, "//") == 0) comment = true;
    if (rule[i] == '\n') comment = false;
    if (!comment && !std::isspace(static_cast<unsigned char>(rule[i]))) hex += rule[i];
  }
  return hex;
}

BinaryOptions In(const TempDir& dir) {
  BinaryOptions options;
  options.directory = dir.path();
  return options;
}

TEST(LongOptionsE2E, HelpAndVersionPrintToAPipeAndExitZero) {
  TempDir dir;
  // Unlike /?, --help works when standard output is a pipe, as it is here.
  const BinaryResult help = RunCorvelan({"/EXT", "--help", "a.exe"}, In(dir));
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out.rfind("Usage: corvelan ", 0), 0u) << help.out;
  for (const char* line :
       {"  --yara=FILE", "  --clamav=FILE", "  --peid=FILE", "  --rule-name=NAME", "  --help",
        "  --version", "corvelan /?", "man corvelan"}) {
    EXPECT_NE(help.out.find(line), std::string::npos) << line;
  }
  // Plain text: no banner, no bullets.
  EXPECT_EQ(help.out.find('\xFE'), std::string::npos);

  // /BIN sends messages to standard error, but the text asked for is no message.
  const BinaryResult binaryHelp = RunCorvelan({"/BIN", "--help"}, In(dir));
  EXPECT_EQ(binaryHelp.out, help.out);
  EXPECT_EQ(binaryHelp.err, "");

  // The name and version, then each library the build has with the version
  // it was built with; this one has all three.
  for (const char* library :
       {CORVELAN_YARA_VERSION, CORVELAN_CLAMAV_VERSION, CORVELAN_ZYDIS_VERSION}) {
    ASSERT_STRNE(library, "") << "libyara, libclamav and Zydis (Debian: libyara-dev, "
                                 "libclamav-dev, libzydis-dev) must be found for the tests";
  }
  const std::string lines[] = {"Corvelan " CORVELAN_VERSION, "libyara " CORVELAN_YARA_VERSION,
                               "libclamav " CORVELAN_CLAMAV_VERSION,
                               "Zydis " CORVELAN_ZYDIS_VERSION};
  std::string dosText, hostText;
  for (const std::string& line : lines) {
    dosText += line + "\r\n";
    hostText += line + "\n";
  }
  const BinaryResult version = RunCorvelan({"--version"}, In(dir));
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, dosText);

  BinaryOptions host = In(dir);
  host.dosConsole = false;
  EXPECT_EQ(RunCorvelan({"--version"}, host).out, hostText);
}

TEST(LongOptionsE2E, RefusedBeforeTheBannerAndNeverTakenAfterADoubleDash) {
  TempDir dir;
  const BinaryResult refused = RunCorvelan({"a.exe", "--rule-name=9lives"}, In(dir));
  EXPECT_EQ(refused.exitCode, 149);
  EXPECT_EQ(refused.out,
            Fatal("Invalid value for option --rule-name: 9lives. A rule name begins with a letter "
                  "or _, holds only letters, digits and _, has at most 128 characters and is not "
                  "a YARA keyword."));

  // After "--" a long option's look-alike is a file name like any other word.
  const BinaryResult mask = RunCorvelan({"/NOCFG", "/NOHEAD", "--", "--yara=a.yar"}, In(dir));
  EXPECT_EQ(mask.exitCode, 2);
  EXPECT_EQ(mask.out, "IO error: File not found - " + dir.path() + "/--yara=a.yar\r\n");
}

TEST(LongOptionsE2E, OneDashWordsThatSpellNoLongOptionKeepTheirDosMeaning) {
  TempDir dir;
  // -help is the HELP switch, which refuses a redirected output.
  const BinaryResult help = RunCorvelan({"/NOCFG", "/NOHEAD", "-help"}, In(dir));
  EXPECT_EQ(help.exitCode, 2);
  EXPECT_EQ(help.out, BulletLine("The help system cannot work if the output is redirected ..."));
  // A word that is no long option stays an unknown switch, ignored with a warning.
  const BinaryResult typo = RunCorvelan({"/NOCFG", "/NOHEAD", "-yarra=a.yar", "a.exe"}, In(dir));
  EXPECT_EQ(typo.exitCode, 2);
  EXPECT_EQ(typo.out.rfind(BulletLine("Unknown option -yarra=a.yar ignored"), 0), 0u) << typo.out;
}

TEST(LongOptionsE2E, AnExistingRuleFileIsKeptWithoutOver) {
  TempDir dir;
  dir.write("A.COM", std::string("\xB4\x4C\xCD\x21", 4));
  dir.write("B.COM", std::string("\xB4\x4C\xCD\x21", 4));
  dir.write("old.yar", "rule keep { condition: true }");
  const BinaryResult result =
      RunCorvelan({"/NOCFG", "/NOHEAD", "--yara=old.yar", "A.COM", "B.COM"}, In(dir));
  EXPECT_EQ(result.exitCode, 149);
  // A rule run says how to replace it.
  EXPECT_NE(result.out.find(BulletLine("The output file old.yar already exists.") +
                            Fatal("add /OVER to replace it")),
            std::string::npos)
      << result.out;
  EXPECT_EQ(dir.read("old.yar"), "rule keep { condition: true }");
  // Refused before the comparison: no Pascal file was begun.
  EXPECT_FALSE(dir.exists("_outexe.inc"));
}

TEST(LongOptionsE2E, ARuleRunWritesThePascalFileOnlyWhereItIsNamed) {
  TempDir dir;
  const std::string code("\xFC\xB8\x00\x4C\xCD\x21\xEB\xFE\x90\x90\x46\x61\x6D", 13);
  dir.write("A.COM", code + "A");
  dir.write("B.COM", code + "B");
  const Words files{"A.COM", "B.COM"};
  const auto run = [&](Words options) {
    options.insert(options.begin(), {"/NOCFG", "/NOHEAD", "/OVER"});
    options.insert(options.end(), files.begin(), files.end());
    return RunCorvelan(options, In(dir));
  };

  // /PASLEN still sets the signature's length, without a Pascal file.
  EXPECT_EQ(run({"/PASLEN6", "--yara=a.yar"}).exitCode, 0);
  EXPECT_FALSE(dir.exists("_outexe.inc"));
  EXPECT_EQ(HexString(dir.read("a.yar")), "FCB8004CCD21") << dir.read("a.yar");

  const std::string pascal = "        $FC, $B8, $00, $4C, $CD, $21\r\n";
  EXPECT_EQ(run({"/PASLEN6", "--peid=a.peid", "--pascal=p.inc"}).exitCode, 0);
  EXPECT_EQ(dir.read("p.inc"), pascal);
  EXPECT_EQ(run({"/PASLEN6", "--clamav=a.ndb", "/NAMEn.inc"}).exitCode, 0);
  EXPECT_EQ(dir.read("n.inc"), pascal);
  EXPECT_FALSE(dir.exists("_outexe.inc"));

  const BinaryResult both = run({"--yara=a.yar", "/NAMEn.inc", "--pascal=p.inc"});
  EXPECT_EQ(both.exitCode, 149);
  EXPECT_EQ(both.out, Fatal("It's not possible to use /NAME and --pascal at the same time"));

  // A DOS-style run writes the Pascal file by default and refuses an existing
  // one with the message alone.
  EXPECT_EQ(RunCorvelan({"/NOCFG", "/NOHEAD", "/PASLEN6", "A.COM", "B.COM"}, In(dir)).exitCode, 0);
  EXPECT_EQ(dir.read("_outexe.inc"), pascal);
  const BinaryResult again = RunCorvelan({"/NOCFG", "/NOHEAD", "A.COM", "B.COM"}, In(dir));
  EXPECT_EQ(again.exitCode, 149);
  EXPECT_NE(again.out.find(BulletLine("Opened file \"" + dir.path() + "/B.COM\"") +
                           Fatal("The output file _outexe.inc already exists.")),
            std::string::npos)
      << again.out;
}

}  // namespace
}  // namespace corvelan::testing
