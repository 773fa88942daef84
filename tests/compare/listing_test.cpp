/*
 * Checks the text the listing writes for runs of equal and differing bytes. The tests fill a
 * Listing, which is a Run on top of a fake platform, and compare its output with lines built
 * column by column or given as literals. For the host dialect the expected text goes through a
 * console stream of its own. Long runs are also checked for how often they write to standard
 * output, which CountingPlatform counts.
 */
#include "compare/listing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "app/run.h"
#include "disasm/disassembler.h"
#include "support/text.h"
#include "testlib/fake_platform.h"

namespace corvelan {
namespace {

using testing::FakePlatform;

// Counts the writes to standard output, one per flush.
struct CountingPlatform : FakePlatform {
  int writeStdout(const char* data, std::size_t size) override {
    ++writes;
    return FakePlatform::writeStdout(data, size);
  }
  int writes = 0;
};

struct Listing {
  explicit Listing(bool host = false, int files = 1, bool terminal = true)
      : run(Dialect(fake, host, terminal), {}) {
    run.FileTable = std::make_unique<FileTableType>();
    run.FileCount = files;
  }
  // Returns the same object it was given, so that it can be called in the initializer of run and
  // the fake is set up before the Run is built on it.
  static FakePlatform& Dialect(FakePlatform& fake, bool host, bool terminal) {
    if (!host) fake.env["CORVELAN_CONSOLE"] = "dos";
    fake.terminal = terminal;
    return fake;
  }
  std::string out() {
    // Text still held in the console buffer has to be flushed before fake.out is complete.
    run.Console.finish();
    return fake.out;
  }
  // Must stay above run: members are built in this order, and run is built from a fake that has to
  // exist already.
  CountingPlatform fake;
  Run run;
};

// A decimal number right-aligned in `width` columns, wider when it needs to be.
std::string Padded(std::int32_t value, std::size_t width) {
  const std::string text = std::to_string(value);
  // The min keeps the unsigned subtraction from wrapping: 123456 in 5 columns gets no padding and
  // takes 6.
  return std::string(width - std::min(width, text.size()), ' ') + text;
}

// The listing line built from its columns one by one.
std::string PlainLine(std::int32_t p, std::uint8_t b, bool disassemble) {
  // Bytes below 32 show a space in the character column; a raw 0Ah there would break the line.
  std::string line = Padded(p, 5) + " (" + HexLong(p) + ") " + Padded(b, 3) + " " + HexByte(b) +
                     "h " + std::string(1, b >= 32 ? static_cast<char>(b) : ' ');
  if (disassemble) line += "   \xB3 " + std::string(OpcodeText(b));
  return line + "\r\n";
}

// One position on its own: a run of one.
void ListEqualByte(Run& run, std::uint8_t byte, std::int32_t position) {
  ListEqualRun(run, run, &byte, position, 1);
}

// What the console stream makes of a CP437 text in the host dialect.
std::string InHostDialect(const std::string& text) {
  FakePlatform fake;
  // Both sides of a host comparison pass through a ConsoleStream, so these tests check the listing
  // and not the conversion.
  ConsoleStream console(fake, ConsoleDialect::Host, false);
  console.write(text);
  console.finish();
  return fake.out;
}

TEST(Listing, EveryByteShowsItsColumnsInBothDialects) {
  // 99999 is the last position that fits the 5 columns, 123456 widens the line by one, and the
  // maximum has 10 digits.
  const std::int32_t positions[] = {0, 7, 99999, 123456, std::numeric_limits<std::int32_t>::max()};
  for (const bool host : {false, true}) {
    for (const bool nodis : {false, true}) {
      for (const std::int32_t p : positions) {
        Listing l(host);
        l.run.SetFlag(OptNODIS, nodis);
        std::string expected;
        for (unsigned b = 0; b < 256; ++b) {
          ListEqualByte(l.run, static_cast<std::uint8_t>(b), p);
          expected += PlainLine(p, static_cast<std::uint8_t>(b), !nodis);
        }
        EXPECT_EQ(l.out(), host ? InHostDialect(expected) : expected) << p << host << nodis;
      }
    }
  }
}

TEST(Listing, ColumnsOfTheExamples) {
  Listing l;
  ListEqualByte(l.run, 0xE9, 0);
  ListEqualByte(l.run, 0x0A, 5);
  ListEqualByte(l.run, 0x90, 123456);
  // Literal texts check the columns without relying on PlainLine.
  EXPECT_EQ(l.out(),
            "    0 (00000000) 233 E9h \xE9   \xB3 jmp  ..\r\n"
            "    5 (00000005)  10 0Ah     \xB3 or ..\r\n"
            "123456 (0001E240) 144 90h \x90   \xB3 nop\r\n");
}

TEST(Listing, RunsCountThePositionColumnsOnAcrossEveryCarry) {
  // Sixteen positions follow from each start: 9990 carries into 10000, 99990 widens the column to
  // six digits, and 0x7FFFFFF0 ends exactly at the largest int32, so the sums do not overflow.
  const std::int32_t starts[] = {0, 9990, 99990, 0xFFF0, 999990, 0x7FFFFFF0};
  std::vector<std::uint8_t> bytes(16);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 37);
  for (const bool host : {false, true}) {
    for (const std::int32_t start : starts) {
      Listing runAtOnce(host, 2), oneByOne(host, 2);
      ListEqualRun(runAtOnce.run, runAtOnce.run, bytes.data(), start, bytes.size());
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        ListEqualByte(oneByOne.run, bytes[i], start + static_cast<std::int32_t>(i));
      }
      std::string plain;
      for (std::size_t i = 0; i < bytes.size(); ++i)
        plain += PlainLine(start + static_cast<std::int32_t>(i), bytes[i], true);
      const std::string out = runAtOnce.out();
      EXPECT_EQ(out, oneByOne.out()) << start;
      EXPECT_EQ(out, host ? InHostDialect(plain) : plain) << start;
    }
  }
}

// Long runs cross the carries of both digit pairs and the end of the
// console buffer; into a file many lines leave per write, onto a terminal
// every line leaves by itself.
TEST(Listing, LongRunsMatchTheirLinesBuiltOneByOne) {
  constexpr std::size_t Count = 7000;
  constexpr std::int32_t Start = 95;
  std::vector<std::uint8_t> bytes(Count);
  for (std::size_t i = 0; i < Count; ++i) bytes[i] = static_cast<std::uint8_t>(i * 151 + i / 7);
  for (const bool host : {false, true}) {
    for (const bool terminal : {false, true}) {
      Listing equal(host, 2, terminal), difference(host, 2, terminal);
      ListEqualRun(equal.run, equal.run, bytes.data(), Start, Count);
      std::vector<std::uint8_t> blocks[2];
      for (int k = 1; k <= 2; ++k) {
        // Stops at ReadBufferSize, as the difference run reads from one buffer per file. Count
        // must not be smaller than that, or bytes[i] would run past its end.
        for (std::size_t i = 0; i < ReadBufferSize; ++i)
          blocks[k - 1].push_back(static_cast<std::uint8_t>(bytes[i] + k));
        // Set after the block is filled, since push_back may move its storage.
        difference.run.Slot(k).File.Buffer.Data = blocks[k - 1].data();
      }
      ListDifferenceRun(difference.run, difference.run, difference.run, 0, Start, ReadBufferSize);
      std::string lines, differences;
      for (std::size_t i = 0; i < Count; ++i) {
        const auto p = Start + static_cast<std::int32_t>(i);
        lines += PlainLine(p, bytes[i], true);
        if (i >= ReadBufferSize) continue;
        differences += Padded(p, 5) + " (" + HexLong(p) + ")";
        for (int k = 1; k <= 2; ++k) {
          const auto b = static_cast<std::uint8_t>(bytes[i] + k);
          differences += " \xB3 " + Padded(b, 3) + " " + HexByte(b) + "h";
        }
        differences += " \xFE \r\n";
      }
      // Read before out(), whose finish may add a write of its own.
      const int writes = equal.fake.writes;
      EXPECT_EQ(equal.out(), host ? InHostDialect(lines) : lines) << host << terminal;
      EXPECT_EQ(difference.out(), host ? InHostDialect(differences) : differences);
      if (terminal) {
        EXPECT_EQ(writes, static_cast<int>(Count));
      } else {
        EXPECT_LT(writes, 10);
      }
    }
  }
}

TEST(Listing, BinaryModeWritesTheBytesAndNoconNothing) {
  const std::uint8_t bytes[] = {0x0D, 0x0A, 0x00, 0xFE};
  Listing bin(true);
  bin.run.SetFlag(OptBIN, true);
  ListEqualRun(bin.run, bin.run, bytes, 0, 2);
  ListEqualByte(bin.run, bytes[2], 2);
  // The position jumps from 2 to 5, which does not show in binary mode: only the bytes are
  // written.
  ListEqualRun(bin.run, bin.run, bytes + 3, 5, 1);
  // The length is given because the text contains a zero byte, where a plain literal would end.
  EXPECT_EQ(bin.out(), std::string("\x0D\x0A\x00\xFE", 4));

  Listing quiet(false, 2);
  quiet.run.SetFlag(OptNOCON, true);
  ListEqualRun(quiet.run, quiet.run, bytes, 0, 4);
  ListEqualByte(quiet.run, bytes[0], 9);
  ListDifferenceRun(quiet.run, quiet.run, quiet.run, 0, 3, 1);
  ListDifferenceRun(quiet.run, quiet.run, quiet.run, 0, 3, 2);
  EXPECT_EQ(quiet.out(), "");
}

TEST(Listing, DifferenceLinesShowEveryFilesByte) {
  for (const bool host : {false, true}) {
    Listing l(host, 3);
    const std::uint8_t bytes[3][9] = {
        {1, 2, 3, 4, 5, 6, 7, 12, 200}, {1, 2, 3, 4, 5, 6, 7, 12, 0}, {1, 2, 3, 4, 5, 6, 7, 13, 9}};
    for (int k = 0; k < 3; ++k) {
      ReadBuffer& buffer = l.run.Slot(k + 1).File.Buffer;
      buffer.Data = bytes[k];
      buffer.Count = 9;
    }
    ListDifferenceRun(l.run, l.run, l.run, 7, 7, 1);
    // Offset and position are separate arguments: offset 7 is read again, now shown as position
    // 100006, and the run goes on to offset 8.
    ListDifferenceRun(l.run, l.run, l.run, 7, 100006, 2);
    const std::string expected =
        "    7 (00000007) \xB3  12 0Ch \xB3  12 0Ch \xB3  13 0Dh \xFE \r\n"
        "100006 (000186A6) \xB3  12 0Ch \xB3  12 0Ch \xB3  13 0Dh \xFE \r\n"
        "100007 (000186A7) \xB3 200 C8h \xB3   0 00h \xB3   9 09h \xFE \r\n";
    EXPECT_EQ(l.out(), host ? InHostDialect(expected) : expected);
  }
}

}  // namespace
}  // namespace corvelan
