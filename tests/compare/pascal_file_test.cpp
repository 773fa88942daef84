/*
 * Takes the Pascal output file through its life on a fake file system and compares the exact bytes
 * and messages that result. The helper Written follows the normal path: open, offer the bytes one
 * at a time, close, then keep, and it reads the text under the final name after that last call.
 * The refusal tests catch the halt code instead and check the messages and what is left on the
 * drive. The last test covers the free space check, which is called without opening the file.
 */
#include "compare/pascal_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/run.h"
#include "testlib/messages.h"
#include "testlib/test_run.h"

namespace corvelan {
namespace {

using testing::Bullet;
using testing::BulletLine;
using testing::HaltCodeOf;
using testing::TestRun;

const std::string Pas = "/work/_outexe.inc";

// The file as it stands after `bytes` were offered and the file was closed.
std::string Written(std::int32_t pasLength, const std::vector<std::uint8_t>& bytes) {
  TestRun t;
  t.run.PasLength = pasLength;
  OpenPasFile(t.run, t.run, t.run, t.run);
  for (const std::uint8_t b : bytes) WritePasEntry(t.run, t.run, b);
  // The count rises with each byte offered, also past PasLength: four bytes under a length of 3
  // count as 4, though three entries are written.
  EXPECT_EQ(t.run.PasEntryCount, static_cast<std::int32_t>(bytes.size()));
  ClosePasFile(t.run);
  EXPECT_EQ(KeepPasFile(t.run), io::Ok);
  EXPECT_EQ(t.fake.openHandles(), 0);
  return t.fake.fileText(Pas);
}

std::vector<std::uint8_t> Counting(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  // The cast wraps at 256, so the value at index 999 is 999 - 3 * 256 = 231, written as $E7.
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i);
  return bytes;
}

TEST(PascalFile, EntriesFourteenToALineWithTheCommaRule) {
  // A full line is 8 spaces, 14 entries of 5 characters and the line break: 80 characters.
  const std::string line1 =
      "        $00, $01, $02, $03, $04, $05, $06, $07, $08, $09, $0A, $0B, $0C, $0D, \r\n";
  // The comma depends on an entry's place against pasLength, not on whether another byte follows:
  // three bytes under 80 end in ", ", under 3 they do not. The break after the fourteenth entry
  // comes even when that entry is the last, which leaves a line of indentation only. For that case
  // substr cuts 4 characters off line1, the ", " and the line break.
  const struct {
    std::int32_t pasLength;
    std::vector<std::uint8_t> bytes;
    std::string file;
  } cases[] = {
      {80, {0xE9, 0x00, 0x90}, "        $E9, $00, $90, \r\n"},
      {3, {0xE9, 0x00, 0x90}, "        $E9, $00, $90\r\n"},
      {3, {0xE9, 0x00, 0x90, 0x11}, "        $E9, $00, $90\r\n"},
      {14, Counting(14), line1.substr(0, line1.size() - 4) + "\r\n        \r\n"},
      {15, Counting(15), line1 + "        $0E\r\n"},
      {80, {}, "        \r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Written(c.pasLength, c.bytes), c.file) << c.pasLength << " " << c.bytes.size();
  }
}

// 8 + 79 * 5 + 3 for the entries, 5 breaks with indentation at 10 each and a final break of 2 make
// 458. The bytes offered after the eightieth leave no trace, so the last entry is 79, $4F.
TEST(PascalFile, EightyEntriesMake458Bytes) {
  const std::string file = Written(80, Counting(200));
  ASSERT_EQ(file.size(), 458u);
  EXPECT_EQ(file.substr(file.size() - 15), "$4D, $4E, $4F\r\n");
  EXPECT_EQ(std::count(file.begin(), file.end(), ','), 79);
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 6);
}

TEST(PascalFile, LongFilesLoseNoBytes) {
  // 1,000 entries: 8 + 999 * 5 + 3 bytes, 71 line breaks with their indentation, the final one.
  const std::string file = Written(1000, Counting(1000));
  EXPECT_EQ(file.size(), 8u + 999 * 5 + 3 + 71 * 10 + 2);
  EXPECT_EQ(file.substr(file.size() - 12), ", $E6, $E7\r\n");
}

TEST(PascalFile, ExistingFileIsRefusedWithoutOver) {
  // The second name differs in case alone and must still count as the same file.
  for (const std::string& existing : {Pas, std::string("/work/_OUTEXE.INC")}) {
    TestRun t;
    t.fake.addFile(existing, "keep me");
    EXPECT_EQ(HaltCodeOf([&] { OpenPasFile(t.run, t.run, t.run, t.run); }), 149);
    EXPECT_EQ(t.lines(),
              (std::vector<std::string>{Bullet("The output file _outexe.inc already exists."),
                                        Bullet("Aborting Corvelan")}));
    EXPECT_EQ(t.fake.fileText(existing), "keep me");
    EXPECT_FALSE(t.run.PasFileOpen);
    EXPECT_EQ(t.fake.openHandles(), 0);
  }
}

TEST(PascalFile, UnreadableExistingFileIsNeverTruncated) {
  TestRun t;
  t.fake.addFile(Pas, "keep me");
  // A failed open must not be taken for a missing file, or creating the output would destroy what
  // is there.
  t.fake.failOpen(Pas, 5);
  EXPECT_EQ(HaltCodeOf([&] { OpenPasFile(t.run, t.run, t.run, t.run); }), 149);
  EXPECT_EQ(t.fake.fileText(Pas), "keep me");
  EXPECT_EQ(t.lines()[0], Bullet("The output file _outexe.inc already exists."));
}

TEST(PascalFile, OverReplacesAnExistingFile) {
  TestRun t;
  t.fake.addFile(Pas, "old signature");
  t.run.SetFlag(OptOVER, true);
  OpenPasFile(t.run, t.run, t.run, t.run);
  WritePasEntry(t.run, t.run, 0xCD);
  ClosePasFile(t.run);
  // Closing alone leaves the old file in place; its content changes at KeepPasFile.
  EXPECT_EQ(t.fake.fileText(Pas), "old signature");
  EXPECT_EQ(KeepPasFile(t.run), io::Ok);
  EXPECT_EQ(t.fake.fileText(Pas), "        $CD, \r\n");
}

TEST(PascalFile, OverNeverEmptiesAnInputFile) {
  TestRun t;
  t.fake.addFile("/work/a.com", "input");
  t.run.Slot(1).File.open(t.run, "/work/a.com");
  t.run.FileCount = t.run.OpenedCount = 1;
  t.run.SetFlag(OptOVER, true);
  t.run.PasFileName = "A.COM";
  // Drops what was printed so far, so that lines()[0] below is the refusal.
  t.fake.out.clear();
  EXPECT_EQ(HaltCodeOf([&] { OpenPasFile(t.run, t.run, t.run, t.run); }), 149);
  EXPECT_EQ(t.lines()[0], Bullet("The output file A.COM is one of the input files."));
  EXPECT_EQ(t.fake.fileText("/work/a.com"), "input");
}

TEST(PascalFile, MissingDirectoryEndsWithThePathError) {
  TestRun t;
  t.run.PasFileName = "NODIR\\SIG.INC";
  EXPECT_EQ(HaltCodeOf([&] { OpenPasFile(t.run, t.run, t.run, t.run); }), 3);
  EXPECT_EQ(t.out(), "IO error: Path not found - NODIR\\SIG.INC\r\n");
  EXPECT_FALSE(t.run.PasFileOpen);
}

TEST(PascalFile, FullDriveTurnsThePascalOutputOff) {
  // Only a free space of exactly 0 sets the flag; -1 and 1 both leave it clear and print nothing.
  // The directory asked about comes from the name: a bare name or "b:sig.inc" gives /work, a
  // rooted path gives its own directory.
  const struct {
    std::string name;
    std::int64_t free;
    bool nopas;
    std::string message;
    std::string directory;
  } cases[] = {
      {"_outexe.inc", 0, true, BulletLine("Sorry, no space for writing on this drive"), "/work"},
      {"b:sig.inc", 0, true, BulletLine("Sorry, no space for writing on drive B:"), "/work"},
      {"C:\\SIG\\A.INC", 0, true, BulletLine("Sorry, no space for writing on drive C:"), "/SIG"},
      {"\\A.INC", 0, true, BulletLine("Sorry, no space for writing on this drive"), "/"},
      {"_outexe.inc", -1, false, "", "/work"},
      {"_outexe.inc", 1, false, "", "/work"},
  };
  for (const auto& c : cases) {
    TestRun t;
    t.run.ExtendedOutput = true;
    t.run.PasFileName = c.name;
    t.fake.free = c.free;
    CheckDiskSpace(t.run, t.run);
    EXPECT_EQ(t.run.Flag(OptNOPAS), c.nopas) << c.name;
    EXPECT_EQ(t.out(), c.message) << c.name;
    EXPECT_EQ(t.fake.freeSpaceAsked, c.directory) << c.name;
  }
}

}  // namespace
}  // namespace corvelan
