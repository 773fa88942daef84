/*
 * Checks how the entry point of a PE or NE image is turned into a file offset, and which inputs
 * are refused. The first half works through a SlotRun: DetectKinds has to run before PeEntryPoint
 * or NeEntryPoint, and refusals appear as exit code 149 with messages. The second half calls the
 * pure calculations on image bytes alone: locate the table from the header, size the handler, fill
 * it, then compute, with refusals returned as failure values. Both halves use the same layout
 * builders, so each expected offset can be derived from the numbers in its row.
 */
#include <gtest/gtest.h>

#include "exe/image_layout.h"
#include "exe/kind_detection.h"
#include "exe/little_endian.h"
#include "exe/ne_entry.h"
#include "exe/pe_entry.h"
#include "testlib/exe_builder.h"
#include "testlib/slot_run.h"

namespace corvelan::testing {
namespace {

const std::string F1 = SlotRun::name(1);
// Position of the entry RVA in an image with the default header offset. PeCase files must keep
// that default, or the CurrentRva check would read other bytes.
const std::size_t EntryRvaAt = PeLayout{}.headerOffset + pe::EntryRvaField;

// Pairs of RVA and raw file pointer. Both objects lie C00h lower in the file than in memory, so an
// RVA of 1000h or more maps to itself minus C00h: 2010h gives 1410h.
const std::vector<PeSection> TwoObjects = {{0x1000, 0x400}, {0x2000, 0x1400}};

// One PE image with its expected result. After a refusal neither offset nor mappings is compared,
// so those rows hold 0 and an empty list.
struct PeCase {
  const char* label;
  Bytes file;
  int exitCode;  // -1: PeEntryPoint returned
  std::int32_t offset;
  std::vector<std::pair<std::int32_t, std::int32_t>> mappings;  // RVA -> file offset
  std::vector<std::string> messages;
};
void PrintTo(const PeCase& c, std::ostream* os) { *os << c.label; }

class PeEntryCases : public ::testing::TestWithParam<PeCase> {};

TEST_P(PeEntryCases, MapsTheEntryRva) {
  const PeCase& c = GetParam();
  SlotRun r({c.file});
  DetectKinds(*r.run, *r.run, *r.run);
  // Stops the row here if detection chose another kind, as the entry calculation below would then
  // be working on the wrong sort of header.
  ASSERT_EQ(r.run->CommonKind, PortableExe);
  std::int32_t offset = 0;
  EXPECT_EQ(r.call([&] { offset = PeEntryPoint(*r.run, *r.run, 1); }), c.exitCode);
  EXPECT_TRUE(InOrder(r.messages(), c.messages));
  const FileSlot& slot = r.run->Slot(1);
  // Checked ahead of the early return because the RVA must be stored even when the entry point is
  // refused. The cast gives 80000000h the same negative value that the slot holds.
  EXPECT_EQ(slot.CurrentRva, static_cast<std::int32_t>(ReadDword(c.file.data() + EntryRvaAt)));
  if (c.exitCode != -1) return;
  EXPECT_EQ(offset, c.offset);
  for (const auto& [rva, mapped] : c.mappings) {
    // The object table stays loaded in the slot after PeEntryPoint, so further RVAs can be mapped
    // without reading the file again.
    EXPECT_EQ(slot.ObjectTable.rvaToOffset(rva), mapped) << std::hex << rva;
  }
}

// The default size of 3000h is the limit that the rows at and beyond the end are built around.
Bytes Pe(std::uint32_t entry, std::vector<PeSection> sections, std::size_t size = 0x3000) {
  return BuildPe({.entryRva = entry, .sections = std::move(sections), .size = size});
}

// Raw-data pointers that are no multiple of 200h, for the loader's rounding.
Bytes Aligned(std::uint32_t fileAlignment) {
  // The raw pointers are 1h and 7FFh. Rounded down to 200h they become 0 and 600h, so RVA 1010h
  // maps to 10h and 2010h to 610h; unrounded the results are 11h and 80Fh.
  return BuildPe({.entryRva = 0x1010,
                  .fileAlignment = fileAlignment,
                  .sections = {{0x1000, 0x1}, {0x2000, 0x7FF}},
                  .size = 0x3000});
}

// Each section starts 1000h after the one before, and all share raw pointer 200h. With 255
// sections the last begins at FF000h, so FF010h maps to 210h only if the whole table was read.
Bytes ManySections(std::uint16_t count) {
  std::vector<PeSection> sections;
  for (std::uint32_t i = 0; i < count; ++i) sections.push_back({0x1000 * (i + 1), 0x200});
  return BuildPe({.entryRva = 0x1010, .sections = sections, .size = 0x4000});
}

// The mapping is RVA minus object RVA plus raw pointer, and an RVA below every object maps to
// itself, as 800h does. There is no upper limit per object: 90000h still goes through the second
// one to 8F400h. An entry offset equal to the file size is accepted: 3C00h gives 3000h in a file
// of 3000h bytes, while 3C01h gives 3001h and is refused. Raw pointer FFFFFF00h acts as -100h.
INSTANTIATE_TEST_SUITE_P(
    Images, PeEntryCases,
    ::testing::Values(
        PeCase{"two_objects",
               Pe(0x1000, TwoObjects),
               -1,
               0x400,
               {{0x2010, 0x1410}, {0x800, 0x800}, {0x1FFF, 0x13FF}, {0x90000, 0x8F400}},
               {F1 + ": Entrypoint = [1024 / 0400h]; RVA = [4096 / 1000h]"}},
        PeCase{"pe32_plus",
               BuildPe({.plus = true, .entryRva = 0x2010, .sections = TwoObjects, .size = 0x3000}),
               -1,
               0x1410,
               {},
               {F1 + ": Entrypoint = [5136 / 1410h]; RVA = [8208 / 2010h]"}},
        // Listed out of address order: the last entry not above the RVA wins.
        PeCase{"out_of_order",
               Pe(0x2010, {{0x2000, 0x1400}, {0x1000, 0x600}}),
               -1,
               0x1610,
               {{0x1800, 0xE00}},
               {}},
        // Rounded down to 200h, not to the alignment itself, and only from 200h on.
        PeCase{"alignment_200h_rounds_raw_pointers",
               Aligned(0x200),
               -1,
               0x10,
               {{0x2010, 0x610}},
               {F1 + ": Entrypoint = [16 / 0010h]; RVA = [4112 / 1010h]"}},
        PeCase{"alignment_1000h_rounds_to_200h", Aligned(0x1000), -1, 0x10, {{0x2010, 0x610}}, {}},
        PeCase{"alignment_below_200h_keeps_raw_pointers",
               Aligned(0x1FF),
               -1,
               0x11,
               {{0x2010, 0x80F}},
               {}},
        PeCase{"no_objects", Pe(0x1234, {}), -1, 0x1234, {{0x10, 0x10}}, {}},
        // Only the low byte of the count: 256 objects are none, 255 are all read.
        PeCase{"256_objects", ManySections(256), -1, 0x1010, {{0x5000, 0x5000}}, {}},
        PeCase{"255_objects", ManySections(255), -1, 0x210, {{0xFF010, 0x210}}, {}},
        PeCase{"entry_at_end", Pe(0x1000 + 0x2C00, TwoObjects), -1, 0x3000, {}, {}},
        PeCase{"entry_beyond_end",
               Pe(0x1000 + 0x2C01, TwoObjects),
               149,
               0,
               {},
               {F1 + ": Entrypoint = [12289 / 3001h]; RVA = [15361 / 3C01h]",
                "PE entrypoint exceeds filesize of " + F1, "Aborting Corvelan"}},
        // Offsets of 2 GiB or more wrap negative: outside the file as well.
        PeCase{"negative_rva",
               Pe(0x80000000, {}),
               149,
               0,
               {},
               {"PE entrypoint exceeds filesize of " + F1}},
        PeCase{"raw_pointer_wraps",
               Pe(0x1000, {{0x1000, 0xFFFFFF00}}),
               149,
               0,
               {},
               {"PE entrypoint exceeds filesize of " + F1}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(PeEntryPoint, ObjectTableBeyondTheEndLeavesAReadErrorPending) {
  // An optional-header size that moves the table past the end of the file.
  SlotRun r({Truncated(
      BuildPe({.entryRva = 0x200, .sections = TwoObjects, .optionalHeaderSize = 0xFFFF}), 0x400)});
  DetectKinds(*r.run, *r.run, *r.run);
  std::int32_t offset = 0;
  // A short read of the table does not stop the calculation. The entry of 200h lies inside the
  // 400h bytes left, so it passes the bounds check as well.
  EXPECT_EQ(r.call([&] { offset = PeEntryPoint(*r.run, *r.run, 1); }), -1);
  // The entries stayed zero, so the RVA maps through an object at 0.
  EXPECT_EQ(offset, 0x200);
  // The failed read surfaces at the next file operation, here a seek to an otherwise valid offset,
  // and ends the run with exit code 100.
  EXPECT_EQ(r.call([&] { r.run->Slot(1).File.seek(offset); }), 100);
  EXPECT_TRUE(InOrder(r.messages(), {"IO error: Disk read error - " + F1}));
}

// Once emptied, a table must behave like that of an image without objects, and emptying it again
// must do no harm.
TEST(PeEntryPoint, DoneEmptiesTheTable) {
  SlotRun r({Pe(0x2010, TwoObjects)});
  DetectKinds(*r.run, *r.run, *r.run);
  PeEntryPoint(*r.run, *r.run, 1);
  // Held by reference so that done acts on the slot's own table and not on a copy.
  PEObjectTableHandler& table = r.run->Slot(1).ObjectTable;
  EXPECT_EQ(table.ObjectCount, 2);
  // Two object entries of 40 bytes each.
  EXPECT_EQ(table.TableSize, 80);
  table.done();
  EXPECT_EQ(table.ObjectCount, 0);
  EXPECT_EQ(table.findObject(0x2010), nullptr);
  // With no object to map through, the RVA comes back unchanged.
  EXPECT_EQ(table.rvaToOffset(0x2010), 0x2010);
  table.done();
}

// One NE layout with its expected result. The two -1 values differ in meaning: in exitCode it says
// that the call returned, in offset it says that the file has no entry point, as with CS 0.
struct NeCase {
  const char* label;
  NeLayout layout;
  int exitCode;  // -1: NeEntryPoint returned
  std::int32_t offset;
  std::string message;  // the fatal message, after the file's name
};
void PrintTo(const NeCase& c, std::ostream* os) { *os << c.label; }

class NeEntryCases : public ::testing::TestWithParam<NeCase> {};

TEST_P(NeEntryCases, FindsTheEntrySegment) {
  const NeCase& c = GetParam();
  SlotRun r({BuildNe(c.layout)});
  DetectKinds(*r.run, *r.run, *r.run);
  ASSERT_EQ(r.run->CommonKind, NewExe);
  // Detection has already written messages by now. Keeping their number lets the check below show
  // that a successful NeEntryPoint adds none.
  const std::size_t before = r.messages().size();
  std::int32_t offset = 0;
  EXPECT_EQ(r.call([&] { offset = NeEntryPoint(*r.run, *r.run, 1); }), c.exitCode);
  const std::vector<std::string> messages = r.messages();
  if (c.exitCode == -1) {
    EXPECT_EQ(offset, c.offset);
    EXPECT_EQ(messages.size(), before);  // silent, also for CS 0
  } else {
    // The fatal message starts with the file name and is followed by the abort line.
    EXPECT_TRUE(InOrder(messages, {F1 + c.message, "Aborting Corvelan"}));
  }
}

// Fills the table with 1 and gives the last segment its own sector. A row whose CS equals count
// therefore gets the right offset only if the final entry was really read. The count must be at
// least 1, since back() needs an element.
std::vector<std::uint16_t> Sectors(std::size_t count, std::uint16_t last) {
  std::vector<std::uint16_t> sectors(count, 1);
  sectors.back() = last;
  return sectors;
}

// The entry offset is the sector shifted left by the alignment shift, plus IP: 3 << 9 is 1536, and
// 10h more gives 1552, which equals the file size and is accepted. A shift of 40 acts as 8, so
// sector 3 starts at 300h. In 32 bits, 2 << 31 would become 0 and leave just IP 8, a plausible
// offset, and FFFFh << 16 plus FFFFh would become -1, the value for no entry point. The sum
// therefore has to be bounds-checked before it is narrowed.
INSTANTIATE_TEST_SUITE_P(
    Images, NeEntryCases,
    ::testing::Values(
        NeCase{"shift_9",
               {.shift = 9, .cs = 1, .ip = 0x10, .segmentSectors = {3}, .size = 1552},
               -1,
               1552,
               ""},
        NeCase{"shift_0",
               {.shift = 0, .cs = 2, .ip = 5, .segmentSectors = {1, 0x300}, .size = 0x400},
               -1,
               0x305,
               ""},
        // The shift counts modulo 32.
        NeCase{"shift_40",
               {.shift = 40, .cs = 1, .ip = 1, .segmentSectors = {3}, .size = 0x400},
               -1,
               0x301,
               ""},
        NeCase{"cs_0", {.cs = 0, .segmentSectors = {3}}, -1, -1, ""},
        NeCase{"cs_equals_count", {.shift = 4, .cs = 2, .segmentSectors = {1, 9}}, -1, 0x90, ""},
        NeCase{"cs_above_count",
               {.cs = 3, .segmentSectors = {1, 9}},
               149,
               0,
               ": CS is greater than the segment count."},
        NeCase{"no_segments", {.cs = 1}, 149, 0, ": CS is greater than the segment count."},
        NeCase{"empty_segment",
               {.cs = 2, .segmentSectors = {1, 0}},
               149,
               0,
               ": segment itself is empty"},
        NeCase{"entry_at_end",
               {.shift = 4, .cs = 1, .ip = 0x10, .segmentSectors = {0x20}, .size = 0x210},
               -1,
               0x210,
               ""},
        NeCase{"entry_beyond_end",
               {.shift = 4, .cs = 1, .ip = 0x11, .segmentSectors = {0x20}, .size = 0x210},
               149,
               0,
               ": entrypoint is out of filebounds"},
        // 2^31 and 2^32 would wrap in 32 bits; both lie beyond any file.
        NeCase{"shift_31",
               {.shift = 31, .cs = 1, .segmentSectors = {1}},
               149,
               0,
               ": entrypoint is out of filebounds"},
        NeCase{"shift_31_wraps_to_ip",
               {.shift = 31, .cs = 1, .ip = 8, .segmentSectors = {2}},
               149,
               0,
               ": entrypoint is out of filebounds"},
        NeCase{"shift_16_wraps_to_minus_1",
               {.shift = 16, .cs = 1, .ip = 0xFFFF, .segmentSectors = {0xFFFF}},
               149,
               0,
               ": entrypoint is out of filebounds"},
        // A table past the end reads as zeros: the segment looks empty.
        NeCase{"table_beyond_end",
               {.cs = 1, .segmentTableOffset = 0xFFF0, .segmentCount = 4},
               149,
               0,
               ": segment itself is empty"},
        // 8,192 entries need 65,536 bytes: a 16-bit size would have wrapped to 0.
        NeCase{"8192_segments",
               {.shift = 4, .cs = 8192, .ip = 2, .segmentSectors = Sectors(8192, 0x30)},
               -1,
               0x302,
               ""},
        NeCase{"65535_segments",
               {.shift = 0, .cs = 65535, .ip = 1, .segmentSectors = Sectors(65535, 0x7FF0)},
               -1,
               0x7FF1,
               ""}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(NeSegmentHandler, KeepsTheTableSizeInThirtyTwoBits) {
  NE_Segment_Handler handler;
  handler.init(1, 0xFFFF);
  // 65535 entries of 8 bytes make 524280. Held in 16 bits the size would be 65528, and the table
  // too small for its segment count.
  EXPECT_EQ(handler.TableSize, 0xFFFFu * 8);
  EXPECT_EQ(handler.Table.size(), handler.TableSize);
  handler.done();
  EXPECT_TRUE(handler.Table.empty());
}

}  // namespace
}  // namespace corvelan::testing

namespace corvelan::testing {
namespace {

// Copies the start of the new header out of an image. If the image ends first, the rest stays
// zero. The offset must not exceed the image size, because the unsigned subtraction would then
// wrap.
NewHeaderBytes NewHeaderAt(const Bytes& image, std::size_t offset) {
  NewHeaderBytes header{};
  std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(offset),
              std::min(header.size(), image.size() - offset), header.begin());
  return header;
}

// From the image bytes alone, as a scanner rule sees the file: no run, no console.
TEST(NeEntryOffset, ComputesFromTheImageBytes) {
  // Expected offsets follow from the layout: sector 20h with shift 4 starts at 200h, and IP 10h
  // makes it 210h. CS 0 is no failure but yields -1.
  const struct {
    const char* label;
    NeLayout layout;
    std::int32_t offset;
    NeEntryFailure failure;
  } cases[] = {
      {"segment 1",
       {.shift = 4, .ip = 0x10, .segmentSectors = {0x20}, .size = 0x400},
       0x210,
       NeEntryFailure::None},
      {"segment 2",
       {.shift = 4, .cs = 2, .segmentSectors = {0x20, 0x30}, .size = 0x400},
       0x300,
       NeEntryFailure::None},
      {"cs 0", {.cs = 0, .segmentSectors = {0x20}, .size = 0x400}, -1, NeEntryFailure::None},
      {"cs above count",
       {.cs = 2, .segmentSectors = {1}, .size = 0x400},
       0,
       NeEntryFailure::SegmentAboveCount},
      {"empty segment", {.segmentSectors = {0}, .size = 0x400}, 0, NeEntryFailure::EmptySegment},
      {"beyond file", {.segmentSectors = {0x100}, .size = 0x400}, 0, NeEntryFailure::BeyondFile},
  };
  for (const auto& c : cases) {
    const Bytes image = BuildNe(c.layout);
    const NewHeaderBytes header = NewHeaderAt(image, c.layout.headerOffset);
    const NeSegmentTablePlace place =
        NeSegmentTableOf(header, static_cast<std::int32_t>(c.layout.headerOffset));
    // The table offset in an NE header counts from that header and not from the start of the file,
    // so the header's own offset has to be added.
    EXPECT_EQ(place.Offset, c.layout.headerOffset + c.layout.segmentTableOffset) << c.label;
    NE_Segment_Handler segments;
    // Must come before the copy: init gives the table its size, and that size decides how many
    // bytes are copied.
    segments.init(place.AlignUnit, place.SegmentCount);
    std::copy_n(image.begin() + place.Offset, segments.Table.size(), segments.Table.begin());
    const NeEntry entry = NeEntryOffset(header, segments, static_cast<std::int32_t>(image.size()));
    EXPECT_EQ(entry.Failure, c.failure) << c.label;
    // A failed entry has no offset worth comparing, so only successes are checked further.
    if (c.failure == NeEntryFailure::None) {
      EXPECT_EQ(entry.Offset, c.offset) << c.label;
    }
  }
}

// Follows the same path for PE, where an entry beyond the file still reports its offset and RVA
// next to the failure.
TEST(PeEntryOffset, ComputesFromTheImageBytes) {
  const struct {
    const char* label;
    PeLayout layout;
    std::int32_t offset;
    PeEntryFailure failure;
  } cases[] = {
      {"first object",
       {.entryRva = 0x1010, .sections = TwoObjects, .size = 0x3000},
       0x410,
       PeEntryFailure::None},
      {"second object",
       {.entryRva = 0x2100, .sections = TwoObjects, .size = 0x3000},
       0x1500,
       PeEntryFailure::None},
      {"rounded raw pointer",
       {.entryRva = 0x1010, .fileAlignment = 0x200, .sections = {{0x1000, 0x1}}, .size = 0x3000},
       0x10,
       PeEntryFailure::None},
      {"below every object",
       {.entryRva = 0x80, .sections = TwoObjects, .size = 0x3000},
       0x80,
       PeEntryFailure::None},
      {"beyond file",
       {.entryRva = 0x2100, .sections = TwoObjects, .size = 0x1400},
       0x1500,
       PeEntryFailure::BeyondFile},
  };
  for (const auto& c : cases) {
    const Bytes image = BuildPe(c.layout);
    const NewHeaderBytes header = NewHeaderAt(image, c.layout.headerOffset);
    const PeObjectTablePlace place =
        PeObjectTableOf(header, static_cast<std::int32_t>(c.layout.headerOffset));
    // The expected place comes from the builder's own calculation, so a wrong header size or field
    // position in PeObjectTableOf shows up here.
    EXPECT_EQ(static_cast<std::size_t>(place.Offset), PeSectionTableOffset(c.layout)) << c.label;
    PEObjectTableHandler objects;
    objects.init(place.ObjectCount);
    // The file alignment is passed along with the raw table because it decides whether raw
    // pointers are rounded: with 200h, pointer 1h counts as 0.
    objects.loadTable(image.data() + place.Offset, place.FileAlignment);
    const PeEntry entry = PeEntryOffset(header, objects, static_cast<std::int32_t>(image.size()));
    EXPECT_EQ(entry.Failure, c.failure) << c.label;
    // Compared for failures too: RVA 2100h maps to 1500h even though the image is only 1400h bytes
    // long.
    EXPECT_EQ(entry.Offset, c.offset) << c.label;
    EXPECT_EQ(entry.Rva, static_cast<std::int32_t>(c.layout.entryRva)) << c.label;
  }
}

}  // namespace
}  // namespace corvelan::testing
