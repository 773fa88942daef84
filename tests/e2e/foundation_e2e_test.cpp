// The program as a user runs it: option errors, verbose settings, Ctrl-Break,
// the two console dialects and absolute paths, with "--" or without.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testlib/binary_runner.h"
#include "testlib/messages.h"

namespace corvelan::testing {
namespace {

using Words = std::vector<std::string>;

BinaryOptions In(const TempDir& dir, bool dosConsole = true) {
  BinaryOptions options;
  options.directory = dir.path();
  options.dosConsole = dosConsole;
  return options;
}

Words Args(Words options) {
  Words args{"/NOCFG", "/NOHEAD"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back("a.exe");
  return args;
}

TEST(FoundationE2E, RefusedOptionsEndWith149BeforeAnyFileIsOpened) {
  // Every refusal is in the option checks' own table; these rows show that
  // the program reaches those checks, before any file, with a pipe as
  // redirected standard output.
  struct Case {
    Words options;
    std::string message;
  };
  const Case cases[] = {
      {{"/SETIP65536"}, "Invalid value for option SETIP. Valid values are between 0 and 65535."},
      {{"/SETIP"}, "Please give a value for option SETIP"},
      {{"/ADDIP1", "/SETIP1", "/GOTO1", "/END1"},
       "It's not possible to use /ADDIP and /SETIP at the same time"},
      {{"/NOCON"}, "What the heck you want to redirect?"},
      {{"/NAMEAB:C"}, "The position of the \":\" in the new Pascal filename is invalid"},
      {{"--yarra=a.yar"}, "Unknown option --yarra. corvelan --help lists the long options."},
      {{"--yara"}, "Please give a value for option --yara (--yara=FILE)"},
      // A long option with one dash or a slash matches no DOS switch; ignored,
      // it would leave a run that writes what nobody asked for.
      {{"-yara=b.yar"}, "-yara=b.yar: long options take two dashes: --yara=b.yar"},
      {{"/scan=d", "--yara=b.yar"}, "/scan=d: long options take two dashes: --scan=d"},
      {{"-VERSION"}, "-VERSION: long options take two dashes: --version"},
      {{"/EXT", "-rule-name=x"}, "-rule-name=x: long options take two dashes: --rule-name=x"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.options));
    const BinaryResult result = RunCorvelan(Args(c.options), In(dir));
    EXPECT_EQ(result.exitCode, 149);
    EXPECT_EQ(result.out, Fatal(c.message));
    // Standard error is a pipe of its own: the error shows there as well.
    EXPECT_EQ(result.err, result.out);
  }
  EXPECT_FALSE(dir.exists("_outexe.inc"));
  EXPECT_FALSE(dir.exists("b.yar"));
}

TEST(FoundationE2E, ErrorAndWarningLinesAlsoReachStandardErrorWhenOutputIsAFile) {
  TempDir dir;
  dir.write("A.COM", std::string("\xB4\x4C\xCD\x21", 4));
  const std::string run = "'" + CorvelanBinary() + "' /NOCFG /NOHEAD /PASLN40 A.COM X.COM";
  const BinaryResult toFile = RunTool({"sh", "-c", run + " > out.txt"}, In(dir));
  EXPECT_EQ(toFile.exitCode, 2);
  const std::string warning = BulletLine("Unknown option /PASLN40 ignored");
  const std::string error = "IO error: File not found - " + dir.path() + "/X.COM\r\n";
  EXPECT_EQ(toFile.err, warning + error);
  // Standard output keeps every line, the echoed ones included.
  const std::string out = dir.read("out.txt");
  EXPECT_EQ(out, warning + BulletLine("Opened file \"" + dir.path() + "/A.COM\"") + error);

  // Into one file the lines are not doubled.
  const BinaryResult together = RunTool({"sh", "-c", run + " > both.txt 2>&1"}, In(dir));
  EXPECT_EQ(together.exitCode, 2);
  EXPECT_EQ(together.err, "");
  EXPECT_EQ(dir.read("both.txt"), out);
}

TEST(FoundationE2E, AcceptedOptionsGoOnToTheFiles) {
  // The files phase comes after the checks: the missing file proves they passed.
  TempDir dir;
  for (const Words& options : {Words{"/SETIPxyz"}, Words{"/ADDIP-65534"}, Words{"/STOPB1"},
                               Words{"/GOTO0"}, Words{"/NAMEC:"}, Words{"/NOPAS-"}}) {
    SCOPED_TRACE(::testing::PrintToString(options));
    const BinaryResult result = RunCorvelan(Args(options), In(dir));
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.out, "IO error: File not found - " + dir.path() + "/a.exe\r\n");
  }
}

TEST(FoundationE2E, ExtendedModeReportsTheSettings) {
  struct Case {
    Words options;
    std::string line;
  };
  const Case cases[] = {
      {{"/EXT", "/MAGIC$FF"}, "Setting magic number to [255 / FFh]"},
      {{"/EXT", "/PASLEN300"}, "Setting Pascal file length to [300 / 0000012Ch]"},
      {{"/EXT", "/NAMEsig.inc"}, "Setting Pascal filename to sig.inc"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const BinaryResult result = RunCorvelan(Args(c.options), In(dir));
    const auto lines = Lines(result.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), Bullet(c.line));
  }
}

TEST(FoundationE2E, CtrlBreakEndsTheRunWith255) {
  // Two equal files whose listing takes far longer than the break needs to arrive.
  TempDir dir;
  const std::string bytes(16 << 20, '\x90');
  dir.write("a.com", bytes);
  dir.write("b.com", bytes);
  BinaryOptions options = In(dir);
  options.interrupt = true;
  const BinaryResult result = RunCorvelan({"/NOCFG", "/NOHEAD", "a.com", "b.com"}, options);
  EXPECT_EQ(result.exitCode, 255);
  EXPECT_EQ(result.err, "");
}

TEST(FoundationE2E, ConsoleDialects) {
  TempDir dir;
  const Words args = Args({"/SETIP65536"});
  const BinaryResult dos = RunCorvelan(args, In(dir));
  EXPECT_EQ(dos.out,
            Fatal("Invalid value for option SETIP. Valid values are between 0 and 65535."));
  const BinaryResult host = RunCorvelan(args, In(dir, false));
  EXPECT_EQ(host.out,
            " \u25A0 Invalid value for option SETIP. Valid values are between 0 and 65535.\n"
            " \u25A0 Aborting Corvelan\n");
  BinaryOptions unknownDialect = In(dir, false);
  unknownDialect.env["CORVELAN_CONSOLE"] = "cp437";
  const BinaryResult unknown = RunCorvelan(args, unknownDialect);
  EXPECT_EQ(unknown.out, host.out);

  // The banner with its rules: the host dialect is the DOS one, glyph for glyph.
  const Words banner{"/NOCFG", "a.exe"};
  const std::string dosBanner = RunCorvelan(banner, In(dir)).out;
  const std::string hostBanner = RunCorvelan(banner, In(dir, false)).out;
  ASSERT_NE(dosBanner.find(" \xFE \xC4\xC4\xC4"), std::string::npos);
  std::string converted;
  for (std::size_t i = 0; i < dosBanner.size(); ++i) {
    const char c = dosBanner[i];
    if (c == '\r' && i + 1 < dosBanner.size() && dosBanner[i + 1] == '\n') continue;
    if (c == '\xFE') {
      converted += "\u25A0";
    } else if (c == '\xC4') {
      converted += "\u2500";
    } else {
      ASSERT_GE(c, 0) << "unexpected byte in the banner";
      converted += c;
    }
  }
  EXPECT_EQ(hostBanner, converted);
}

TEST(FoundationE2E, AbsolutePathsWithOrWithoutDoubleDashAndNamesInAnyCase) {
  TempDir dir;
  dir.write("a.com", std::string("\xEB\x01\x90\x90 same"));
  dir.write("B.Com", std::string("\xEB\x01\x90\x90 same"));
  for (const Words& words : {Words{"/NOCFG", "/NOHEAD", "/NOPAS", "/EXT", "--"},
                             Words{"/NOCFG", "/NOHEAD", "/NOPAS", "/EXT"}}) {
    SCOPED_TRACE(::testing::PrintToString(words));
    Words args = words;
    args.insert(args.end(), {dir / "a.com", dir / "b.com"});
    const BinaryResult result = RunCorvelan(args, In(dir));
    EXPECT_EQ(result.exitCode, 0) << result.out;
    const auto lines = Lines(result.out);
    const auto opened =
        std::find(lines.begin(), lines.end(), Bullet("Opened file \"" + dir.path() + "/a.com\""));
    ASSERT_NE(opened, lines.end()) << result.out;
    ASSERT_NE(opened + 1, lines.end());
    EXPECT_EQ(opened[1], Bullet("Opened file \"" + dir.path() + "/B.Com\""));
    EXPECT_NE(result.out.find(Bullet("Found 9 equal bytes")), std::string::npos) << result.out;
  }
}

}  // namespace
}  // namespace corvelan::testing
