/*
 * Drives a TCVLFile through a fake platform: opening, seeking, plain and block reads, and the
 * position and byte texts used in messages. A read starts at Position and moves it by what was
 * delivered, so the tests seek first and then check both the data and Position. Failures halt the
 * run, and HaltCodeOf turns the halt into a number: the platform's error code for a failed open or
 * read, 149 for an abort with its own message lines. File contents come from Counting, whose
 * values show where a byte was read.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/run.h"
#include "exe/file_table.h"
#include "testlib/fake_platform.h"
#include "testlib/messages.h"
#include "testlib/test_run.h"

namespace corvelan {
namespace {

using testing::Bullet;
using testing::BulletLine;
using testing::HaltCodeOf;
using testing::TestRun;

const std::string SeekWarning = BulletLine("TCVLFile.seek: jump out of file");

// Byte i holds i modulo 256, so the values repeat every 256 bytes and position 515 holds 03.
std::vector<std::uint8_t> Counting(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i);
  return bytes;
}

// Opens slot 1 on a file of the given bytes and forgets the "Opened file" line.
TCVLFile& OpenSlot(TestRun& t, std::vector<std::uint8_t> bytes) {
  t.fake.addFile("/work/a.bin", std::move(bytes));
  TCVLFile& file = t.run.Slot(1).File;
  file.open(t.run, "/work/a.bin");
  t.out();
  t.fake.out.clear();
  return file;
}

TEST(FileObject, OpenReportsAndMissingFileEndsWithItsPath) {
  TestRun t;
  t.fake.addFile("/work/a.bin", Counting(5));
  TCVLFile& file = t.run.Slot(1).File;
  file.open(t.run, "/work/a.bin");
  EXPECT_EQ(file.Size, 5);
  EXPECT_EQ(file.Position, 0);
  EXPECT_EQ(t.out(), BulletLine("Opened file \"/work/a.bin\""));

  TestRun missing;
  EXPECT_EQ(HaltCodeOf([&] { missing.run.Slot(1).File.open(missing.run, "/work/no.com"); }), 2);
  EXPECT_EQ(missing.out(), "IO error: File not found - /work/no.com\r\n");
}

TEST(FileObject, OutOfBoundsIncludesBothEnds) {
  TCVLFile file;
  file.Size = 10;
  const struct {
    std::int32_t position;
    bool out;
  } cases[] = {{INT32_MIN, true}, {-1, true}, {0, false}, {10, false}, {11, true}};
  for (const auto& c : cases) EXPECT_EQ(file.outOfBounds(c.position), c.out) << c.position;
}

TEST(FileObject, PositionTextWidthFollowsSizeAndPosition) {
  // Eight hex digits are used once the size or the position passes FFFFh, four otherwise. A
  // negative position is cut to that width: -1 is FFFFh in a file of 1000 bytes and FFFFFFFFh in
  // one of 100000.
  const struct {
    std::int32_t size, position;
    const char* text;
  } cases[] = {
      {1000, 256, "[256 / 0100h]"},         {1000, 65535, "[65535 / FFFFh]"},
      {1000, 65536, "[65536 / 00010000h]"}, {1000, 70000, "[70000 / 00011170h]"},
      {1000, -1, "[-1 / FFFFh]"},           {65535, 0, "[0 / 0000h]"},
      {65536, 0, "[0 / 00000000h]"},        {100000, 16, "[16 / 00000010h]"},
      {100000, -1, "[-1 / FFFFFFFFh]"},
  };
  for (const auto& c : cases) {
    TCVLFile file;
    file.Size = c.size;
    EXPECT_EQ(file.positionText(c.position), c.text) << c.size << " " << c.position;
  }
}

TEST(FileObject, SeekWarnsOnlyBeyondTheEndAndReadsNothingThere) {
  // In a file of 10 bytes, position 9 still delivers one, 10 is the end and silent, and 11 warns.
  // The negative position delivers nothing either, but without a warning, and Position stays at
  // -1.
  const struct {
    std::int32_t position;
    bool warns;
    std::uint16_t delivered;
  } cases[] = {{9, false, 1}, {10, false, 0}, {11, true, 0}, {-1, false, 0}};
  for (const auto& c : cases) {
    TestRun t;
    TCVLFile& file = OpenSlot(t, Counting(10));
    file.seek(c.position);
    std::uint8_t bytes[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_EQ(file.read(bytes, 4), c.delivered) << c.position;
    EXPECT_EQ(bytes[c.delivered], 0xAA) << "bytes not delivered stay as they were";
    EXPECT_EQ(file.Position, c.position + c.delivered);
    EXPECT_EQ(t.out(), c.warns ? SeekWarning : "") << c.position;
  }
}

TEST(FileObject, BytesAtTextCountsWhatWasAskedAndListsWhatWasThere) {
  TestRun t;
  TCVLFile& file = OpenSlot(t, Counting(20));
  // The count in the text is the one asked for, but this 20-byte file has only the bytes at 17, 18
  // and 19 left, so three are listed.
  EXPECT_EQ(file.bytesAtText(17, 10), "10 bytes at position [17 / 0011h]: 11 12 13");
  EXPECT_EQ(file.bytesAtText(0, 2), "2 bytes at position [0 / 0000h]: 00 01");
  file.seek(5);
  EXPECT_EQ(file.bytesAtText(30, 0), "");
  EXPECT_EQ(file.Position, 5) << "n = 0 neither seeks nor reads";
  EXPECT_EQ(t.out(), "");
}

TEST(FileObject, ReadHeaderOffsetNearTheEndOfSmallFiles) {
  // The offset is the little-endian 32-bit value at 3Ch = 60. A size of 59 puts that beyond the
  // end and warns; 60 puts it exactly at the end and is silent. Missing bytes count as zero: a
  // file of 62 bytes supplies 3C 3D, giving 3D3Ch.
  const struct {
    std::size_t size;
    bool warns;
    std::int32_t offset;
  } cases[] = {{59, true, 0}, {60, false, 0}, {62, false, 0x3D3C}, {64, false, 0x3F3E3D3C}};
  for (const auto& c : cases) {
    TestRun t;
    auto bytes = Counting(c.size);
    bytes[0] = 'M';
    bytes[1] = 'Z';
    TCVLFile& file = OpenSlot(t, bytes);
    file.readHeaderOffset();
    EXPECT_EQ(file.HeaderOffset, c.offset) << c.size;
    EXPECT_EQ(t.out(), c.warns ? SeekWarning : "") << c.size;
  }
}

TEST(FileObject, HeaderKindFromTheFirstTwoWords) {
  // PE needs its second word to be zero, while NE is accepted with 5, 1 there. A signature that is
  // not recognized, such as the reversed EP, falls back to DosExe.
  const struct {
    std::uint8_t bytes[4];
    ExeKind kind;
  } cases[] = {
      {{'P', 'E', 0, 0}, PortableExe}, {{'P', 'E', 1, 0}, DosExe},    {{'N', 'E', 5, 1}, NewExe},
      {{'L', 'X', 0, 0}, LinearExe},   {{'L', 'E', 0, 0}, LinearExe}, {{'M', 'Z', 0, 0}, DosExe},
      {{'E', 'P', 0, 0}, DosExe},
  };
  for (const auto& c : cases) {
    TCVLFile file;
    std::copy(std::begin(c.bytes), std::end(c.bytes), file.NewHeader.begin());
    EXPECT_EQ(file.headerKind(), c.kind) << c.bytes[0] << c.bytes[1];
  }
}

TEST(FileObject, CheckPositionAndFailAtAbortWithTheirLines) {
  TestRun t;
  TCVLFile& file = OpenSlot(t, Counting(1000));
  file.checkPosition(1000, "never shown");
  EXPECT_EQ(HaltCodeOf([&] { file.checkPosition(70000, "Invalid value for option GOTO"); }), 149);
  EXPECT_EQ(t.lines(), (std::vector<std::string>{
                           Bullet("/work/a.bin - the position [70000 / 00011170h] is out of file "
                                  "bounds [1000 / 03E8h]."),
                           Bullet("Invalid value for option GOTO"), Bullet("Aborting Corvelan")}));

  TestRun u;
  TCVLFile& other = OpenSlot(u, Counting(600));
  // failAt lists ten bytes from the current position; the first of them is 515 - 512 = 3.
  other.seek(515);
  EXPECT_EQ(HaltCodeOf([&] { other.failAt("does not have any unconditional jump/call"); }), 149);
  EXPECT_EQ(u.lines(),
            (std::vector<std::string>{
                Bullet("/work/a.bin does not have any unconditional jump/call"),
                Bullet("10 bytes at position [515 / 0203h]: 03 04 05 06 07 08 09 0A 0B 0C"),
                Bullet("Aborting Corvelan")}));
}

TEST(FileObject, ReadBlockFillsTheBufferAndReportsReadErrors) {
  TestRun t;
  TCVLFile& file = OpenSlot(t, Counting(5000));
  file.readBlock();
  EXPECT_EQ(file.Buffer.Count, 4096);
  EXPECT_EQ(file.Buffer.Index, 0);
  EXPECT_EQ(file.Buffer.currentByte(), 0);
  // The first step arrives at byte 0 of the file; had it gone to byte 1, the value below would be
  // 1.
  file.Buffer.nextByte();
  EXPECT_TRUE(file.Buffer.hasByte());
  EXPECT_EQ(file.Buffer.currentByte(), 0);
  file.readBlock();
  EXPECT_EQ(file.Buffer.Count, 904);
  EXPECT_EQ(file.Position, 5000);

  t.fake.failRead("/work/a.bin", 100);
  EXPECT_EQ(HaltCodeOf([&] { file.readBlock(); }), 100);
  EXPECT_EQ(t.out(), "IO error: Disk read error - /work/a.bin\r\n");
}

// Blocks are cut from larger reads ahead of them: they hold the file's bytes
// in order from any start, and a plain read or a seek after some of them
// finds the file where Position says.
TEST(FileObject, BlocksFromReadsAheadKeepTheFilesOrder) {
  constexpr std::size_t Size = 700000;
  const auto bytes = Counting(Size);
  const auto Byte = [&](std::int64_t p) { return static_cast<std::uint8_t>(p); };
  for (const std::int32_t start : {0, 1000, 262143, 690000}) {
    TestRun t;
    TCVLFile& file = OpenSlot(t, bytes);
    file.seek(start);
    std::vector<std::uint8_t> walked;
    // The walk ends at the first block that is not full. From 690000 the blocks are 4096, 4096 and
    // 1808 bytes.
    do {
      file.readBlock();
      walked.insert(walked.end(), file.Buffer.Data, file.Buffer.Data + file.Buffer.Count);
    } while (file.Buffer.Count == ReadBufferSize);
    EXPECT_EQ(walked, std::vector<std::uint8_t>(bytes.begin() + start, bytes.end())) << start;
    EXPECT_EQ(file.Position, static_cast<std::int32_t>(Size));

    // After two blocks the caller stands at start + 8192, though more may already have been
    // fetched from the platform. The plain read must continue from there, and the seek back to
    // start + 5 must not be answered with bytes from further on.
    file.seek(start);
    file.readBlock();
    file.readBlock();
    std::uint8_t next[3] = {};
    EXPECT_EQ(file.read(next, 3), 3) << start;
    EXPECT_EQ(next[0], Byte(start + 2 * 4096)) << start;
    file.seek(start + 5);
    file.readBlock();
    EXPECT_EQ(file.Buffer.Data[0], Byte(start + 5)) << start;
  }
}

// Fails every read of more than a block, as a disk fails a read that
// reaches a bad place further on.
struct LongReadsFail : testing::FakePlatform {
  int read(FileId id, void* buffer, std::size_t count, std::size_t& got) override {
    if (count <= ReadBufferSize) return FakePlatform::read(id, buffer, count, got);
    got = 0;
    return io::DiskReadError;
  }
};

TEST(FileObject, AFailedReadAheadFallsBackToBlocksOneByOne) {
  // The run is put together by hand, because TestRun brings its own platform and this test needs
  // LongReadsFail. The file table is created before a slot is asked for.
  LongReadsFail platform;
  platform.env["CORVELAN_CONSOLE"] = "dos";
  platform.addFile("/work/a.bin", Counting(10000));
  corvelan::Run run(platform, {});
  run.FileTable = std::make_unique<FileTableType>();
  TCVLFile& file = run.Slot(1).File;
  file.open(run, "/work/a.bin");
  file.seek(7);
  // From position 7 there are 9993 bytes left: 4096 + 4096 + 1801.
  for (const std::uint16_t count : {4096, 4096, 1801}) {
    const std::int32_t at = file.Position;
    file.readBlock();
    ASSERT_EQ(file.Buffer.Count, count);
    EXPECT_EQ(file.Buffer.Data[0], static_cast<std::uint8_t>(at));
    EXPECT_EQ(file.Buffer.Data[count - 1], static_cast<std::uint8_t>(at + count - 1));
  }
  // Now reads of a single block fail as well, which leaves nothing to fall back on, so the error
  // ends the run.
  platform.failRead("/work/a.bin", 100);
  EXPECT_EQ(HaltCodeOf([&] { file.readBlock(); }), 100);
}

TEST(FileObject, FileMessageOnlyUnderExtendedOutput) {
  TestRun t;
  OpenSlot(t, Counting(3));
  FileMessage(t.run, t.run, 1, "is a DOS executable");
  EXPECT_EQ(t.out(), "");
  t.run.ExtendedOutput = true;
  FileMessage(t.run, t.run, 1, "is a DOS executable");
  EXPECT_EQ(t.out(), BulletLine("/work/a.bin: is a DOS executable"));
}

}  // namespace
}  // namespace corvelan
