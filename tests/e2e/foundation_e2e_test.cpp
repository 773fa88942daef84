// The program as a user runs it: option errors, verbose settings, Ctrl-Break,
// the two console dialects and the "--" rule for absolute paths.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/binary_runner.h"

namespace corvelan::testing {
namespace {

using Words = std::vector<std::string>;

std::string Bullet(const std::string& text) { return " \xFE " + text + "\r\n"; }

std::string Refusal(const std::string& message) {
  return Bullet(message) + Bullet("Aborting Corvelan");
}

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
  struct Case {
    Words options;
    std::string message;
  };
  const Case cases[] = {
      {{"/SETIP65536"}, "Invalid value for option SETIP. Valid values are between 0 and 65535."},
      {{"/SETIP"}, "Please give a value for option SETIP"},
      {{"/ADDIP-65535"},
       "Invalid value for option ADDIP. Valid values are between -65534 and 65535."},
      {{"/ADDIP65536"},
       "Invalid value for option ADDIP. Valid values are between -65534 and 65535."},
      {{"/MAGIC256"}, "Invalid value for option MAGIC. Valid values are between 0 and 255."},
      {{"/STOPB0"}, "Invalid value for option STOPB. Valid values are greater than 1."},
      {{"/PASLEN=80"}, "Invalid value for option PASLEN. Valid values are greater than 1."},
      {{"/GOTO-5"}, "Invalid value for option GOTO. Valid values are greater than 0."},
      {{"/ADDIP1", "/SETIP1", "/GOTO1", "/END1"},
       "It's not possible to use /ADDIP and /SETIP at the same time"},
      {{"/ADDIP1", "/GOTO1", "/END1"},
       "It's not possible to use /ADDIP and /GOTO at the same time"},
      {{"/ADDIP1", "/END1"}, "It's not possible to use /ADDIP and /END at the same time"},
      {{"/SETIP1", "/GOTO1", "/END1"}, "It's not possible to use /END and /GOTO at the same time"},
      {{"/SETIP1", "/END1"}, "It's not possible to use /END and /SETIP at the same time"},
      {{"/SETIP5", "/GOTO9"}, "It's not possible to use /GOTO and /SETIP at the same time"},
      {{"/DIFF", "/EXT", "/BIN"}, "It's not possible to use /BIN and /EXT at the same time"},
      {{"/DIFF", "/BIN"}, "It's not possible to use /BIN and /DIFF at the same time"},
      {{"/PASLEN5", "/NOCON", "/NOPAS"},
       "It's not possible to use /NOPAS and /NOCON at the same time"},
      {{"/PASLEN5", "/NOPAS"}, "It's not possible to use /NOPAS and /PASLEN at the same time"},
      // Standard output is a pipe here, so it is redirected.
      {{"/NOCON"}, "What the heck you want to redirect?"},
      {{"/NAMEAB:C"}, "The position of the \":\" in the new Pascal filename is invalid"},
      {{"/NAMEA:\\\\B"}, "An invalid backslash was found in the new Pascal filename"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.options));
    const BinaryResult result = RunCorvelan(Args(c.options), In(dir));
    EXPECT_EQ(result.exitCode, 149);
    EXPECT_EQ(result.out, Refusal(c.message));
    EXPECT_EQ(result.err, "");
  }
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
    EXPECT_EQ(lines.front(), " \xFE " + c.line);
  }
}

TEST(FoundationE2E, CtrlBreakEndsTheRunWith255) {
  // Opening a FIFO that nobody writes to waits until the break arrives.
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe.exe").c_str(), 0600), 0);
  BinaryOptions options = In(dir);
  options.interrupt = true;
  const BinaryResult result = RunCorvelan({"/NOCFG", "/NOHEAD", "pipe.exe"}, options);
  EXPECT_EQ(result.exitCode, 255) << result.out;
  EXPECT_EQ(result.err, "");
}

TEST(FoundationE2E, ConsoleDialects) {
  TempDir dir;
  const Words args = Args({"/SETIP65536"});
  const BinaryResult dos = RunCorvelan(args, In(dir));
  EXPECT_EQ(dos.out,
            " \xFE Invalid value for option SETIP. Valid values are between 0 and 65535.\r\n"
            " \xFE Aborting Corvelan\r\n");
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

TEST(FoundationE2E, AbsolutePathsAfterDoubleDashAndNamesInAnyCase) {
  TempDir dir;
  dir.write("a.com", std::string("\xEB\x01\x90\x90 same"));
  dir.write("B.Com", std::string("\xEB\x01\x90\x90 same"));
  const BinaryResult result =
      RunCorvelan({"/NOCFG", "/NOHEAD", "/NOPAS", "--", dir / "a.com", dir / "b.com"}, In(dir));
  EXPECT_EQ(result.exitCode, 0) << result.out;
  const auto lines = Lines(result.out);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], " \xFE Opened file \"" + dir.path() + "/a.com\"");
  EXPECT_EQ(lines[1], " \xFE Opened file \"" + dir.path() + "/B.Com\"");

  // Without "--" an absolute path is a switch that matches nothing, so no mask
  // is left and the help system refuses to run with output redirected.
  const BinaryResult without = RunCorvelan({"/NOCFG", "/NOHEAD", dir / "a.com"}, In(dir));
  EXPECT_EQ(without.exitCode, 2);
}

}  // namespace
}  // namespace corvelan::testing
