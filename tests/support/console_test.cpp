/*
 * Checks the exact bytes the console routines write and the code with which they end the run.
 * Capture gives each call a new TestRun, whose DOS dialect leaves FEh bullets and CR LF unchanged,
 * and returns the text together with the exit code. Tables of cases then compare both at once.
 */
#include "support/console.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/run.h"
#include "testlib/test_run.h"

namespace corvelan {
namespace {

using testing::HaltCodeOf;
using testing::TestRun;
using Action = std::function<void(Run&)>;

// What `action` writes, and the exit code it halts with (-1 when it returns).
std::pair<std::string, int> Capture(const Action& action, bool extended = false) {
  TestRun test;
  test.run.ExtendedOutput = extended;
  // The halt is caught inside HaltCodeOf, so what was written before it can still be read from the
  // same run below.
  const int code = HaltCodeOf([&] { action(test.run); });
  return {test.out(), code};
}

TEST(Console, VerboseRoutinesFollowExtendedOutput) {
  struct Case {
    const char* name;
    Action action;
    std::string written;  // with ExtendedOutput
    // True if the routine also writes without ExtendedOutput; the others must then write nothing
    // at all.
    bool always;
  };
  const Case cases[] = {
      {"WriteBullet", [](corvelan::Run& r) { WriteBullet(r, "hello"); }, " \xFE hello\r\n", true},
      {"WriteBullet empty", [](corvelan::Run& r) { WriteBullet(r, ""); }, " \xFE \r\n", true},
      {"WriteNewLine", [](corvelan::Run& r) { WriteNewLine(r); }, "\r\n", true},
      {"VerboseWrite", [](corvelan::Run& r) { VerboseWrite(r, "piece"); }, "piece", false},
      {"VerboseBullet", [](corvelan::Run& r) { VerboseBullet(r, "v"); }, " \xFE v\r\n", false},
      {"VerboseNewLine", [](corvelan::Run& r) { VerboseNewLine(r); }, "\r\n", false},
      {"VerboseDetail", [](corvelan::Run& r) { VerboseDetail(r, "d"); }, " \xFE  - d\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Capture(c.action, true), std::make_pair(c.written, -1));
    // The -1 in both checks means that the routine returns and never halts the run, whether it
    // wrote or stayed silent.
    EXPECT_EQ(Capture(c.action, false), std::make_pair(c.always ? c.written : "", -1));
  }
}

TEST(Console, FatalErrorAlwaysWritesTwoBulletsAndEndsWith149) {
  // ExtendedOutput must not silence a fatal error, so both settings expect the same text and code.
  for (const bool extended : {false, true}) {
    EXPECT_EQ(Capture([](corvelan::Run& r) { FatalError(r, "Broken"); }, extended),
              std::make_pair(std::string(" \xFE Broken\r\n \xFE Aborting Corvelan\r\n"), 149));
  }
}

TEST(Console, CheckIoReportsTheCodeAndEndsWithIt) {
  struct Case {
    int code;
    std::string name;
    std::string written;
  };
  // 5 + 80 + 6 = 91 characters, longer than an 80-column line, yet the message must carry the name
  // whole. The limit lies at 255: the last case below passes 300 characters and gets 255 back. An
  // empty name also drops the dash before it.
  const std::string longName = "/tmp/" + std::string(80, 'N') + "/a.exe";
  const Case cases[] = {
      {2, "X.EXE", "IO error: File not found - X.EXE\r\n"},
      {5, "", "IO error: File access denied\r\n"},
      {101, "/tmp/out.inc", "IO error: Disk write error - /tmp/out.inc\r\n"},
      {162, "A", "IO error: Hardware failure - A\r\n"},
      {153, "A", "IO error: Unknown IO Error #153 - A\r\n"},
      {155, "", "IO error: Unknown IO Error #155\r\n"},
      {100, longName, "IO error: Disk read error - " + longName + "\r\n"},
      {100, std::string(300, 'N'), "IO error: Disk read error - " + std::string(255, 'N') + "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(Capture([&](corvelan::Run& r) { CheckIo(r, c.code, c.name); }),
              std::make_pair(c.written, c.code));
  }
  // Code 0 means success: nothing is written and the run goes on, so CheckIo can follow an
  // operation without a test of its own.
  EXPECT_EQ(Capture([](corvelan::Run& r) { CheckIo(r, 0, "X.EXE"); }),
            std::make_pair(std::string(), -1));
}

TEST(Console, IoCodesAndTheGapsBetweenThem) {
  // Samples from each group of the table and its edges; the gaps have no text.
  const std::pair<int, const char*> texts[] = {
      {1, "Invalid function number"},   {6, "Invalid file handle"},
      {12, "Invalid file access code"}, {18, "No more files"},
      {100, "Disk read error"},         {106, "Invalid numeric format"},
      {150, "Disk is write-protected"}, {152, "Drive not ready"},
      {154, "CRC error in data"},       {156, "Disk seek error"},
      {162, "Hardware failure"},
  };
  for (const auto& [code, text] : texts) EXPECT_EQ(IoErrorMessage(code), text) << code;
  // Each number lies just outside a group or in a hole within one: 153 falls between the known
  // codes 152 and 154, and 107 follows 106, the last of its group.
  for (const int code : {7, 13, 99, 107, 149, 153, 155, 163}) {
    EXPECT_EQ(IoErrorMessage(code), "Unknown IO Error #" + std::to_string(code));
  }
  // Read as a signed 16-bit number.
  EXPECT_EQ(IoErrorMessage(0xFFFF), "Unknown IO Error #-1");

  // Unlike CheckIo, IoErrorText adds neither a file name nor a line end. Only the text is compared
  // here, not the exit code.
  EXPECT_EQ(Capture([](corvelan::Run& r) { IoErrorText(r, 153); }).first,
            "IO error: Unknown IO Error #153");
  EXPECT_EQ(Capture([](corvelan::Run& r) { IoErrorText(r, 0); }).first, "");
}

TEST(Console, TextBuilders) {
  EXPECT_EQ(SegOfsText(0, 0x100), "0000h:0100h");
  EXPECT_EQ(SegOfsText(0xFFFF, 0xABC), "FFFFh:0ABCh");
  EXPECT_EQ(DoesNotHaveText("unconditional jump/call"),
            "does not have any unconditional jump/call");
  // C4h is the byte that the host dialect of ConsoleStream turns into a horizontal box line.
  EXPECT_EQ(RuleLine(), std::string(76, '\xC4'));
}

}  // namespace
}  // namespace corvelan
