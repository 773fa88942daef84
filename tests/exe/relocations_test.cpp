/*
 * Checks which file offsets the loader would patch in DOS, PE and NE images, using small images
 * whose relocation tables are written by hand. For each format a builder places the table and lets
 * a row falsify one size, count or flag; Check then runs the reader over the bytes and compares
 * the offsets and whether damage was reported. A damaged table is expected to yield no offsets at
 * all, even when valid entries precede the bad one. Offsets are compared in order, and the window
 * limits which of them are returned.
 */
#include "exe/relocations.h"

#include <gtest/gtest.h>

#include <functional>

#include "exe/image_layout.h"
#include "testlib/exe_builder.h"

namespace corvelan::testing {
namespace {

using Offsets = std::vector<std::uint64_t>;
using ReaderFunction = std::function<PatchedBytes(ByteSource&, ByteWindow)>;

// A window is a start and a length. This length exceeds any file, so the reader has to cope with a
// window that runs past the end.
constexpr ByteWindow WholeFile{0, ~std::uint64_t{0}};

Offsets Range(std::uint64_t first, std::uint64_t count) {
  Offsets offsets;
  for (std::uint64_t i = 0; i < count; ++i) offsets.push_back(first + i);
  return offsets;
}

// Joins without sorting. Since Check compares element by element, parts must be given in ascending
// file order.
Offsets Join(std::initializer_list<Offsets> parts) {
  Offsets all;
  for (const Offsets& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

struct Case {
  const char* label;
  Bytes file;
  ByteWindow window;
  Offsets offsets;
  // When set, the reader must report damage, and the row expects an empty offset list.
  bool damaged = false;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

void Check(const ReaderFunction& reader, const Case& c) {
  SpanSource source(c.file);
  const PatchedBytes patched = reader(source, c.window);
  EXPECT_EQ(patched.Offsets, c.offsets);
  // Only the presence of a damage text is tested; its wording is free to change and is printed
  // when the check fails.
  EXPECT_EQ(!patched.Damage.empty(), c.damaged) << patched.Damage;
}

// DOS EXE: 64-byte header, image of 2 pages with 100h bytes on the last,
// so the load image ends at 300h; the table follows the fixed header.

Bytes Dos(std::vector<std::pair<std::uint16_t, std::uint16_t>> entries,
          std::uint16_t count = 0xFFFF) {
  // The file is 400h bytes long, 100h more than the load image, so a word beyond the image is
  // still inside the file. This shows which of the two limits the reader applies.
  Bytes file = BuildMz({.headerParagraphs = 4, .size = 0x400});
  Put16(file, mz::PageCountField, 2);
  Put16(file, mz::LastPageBytesField, 0x100);
  // A count of FFFFh stands for the real number of entries; other values let the header claim more
  // than the table holds.
  Put16(file, mz::RelocationCountField,
        count == 0xFFFF ? static_cast<std::uint16_t>(entries.size()) : count);
  Put16(file, mz::RelocationTableField, 0x1C);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    Put16(file, 0x1C + 4 * i, entries[i].first);       // offset
    Put16(file, 0x1C + 4 * i + 2, entries[i].second);  // segment
  }
  return file;
}

class DosRelocations : public ::testing::TestWithParam<Case> {};
TEST_P(DosRelocations, PatchedWords) { Check(DosPatchedBytes, GetParam()); }

// A patched word lies at header size + segment * 16 + offset: 40h + 100h + 2h = 142h for the
// second entry. Offset 2BEh gives 2FEh, the last word before 300h, while 2BFh would reach one byte
// past it. Cutting the file at 22h leaves the second entry, which ends at 24h, incomplete.
INSTANTIATE_TEST_SUITE_P(
    Tables, DosRelocations,
    ::testing::Values(Case{"segment_and_offset", Dos({{0x0010, 0}, {0x0002, 0x0010}}), WholeFile,
                           Join({Range(0x50, 2), Range(0x142, 2)})},
                      Case{"window_cuts_a_word",
                           Dos({{0x0010, 0}, {0x0002, 0x0010}}),
                           {0x51, 0x20},
                           Offsets{0x51}},
                      // The last word of the image counts; one that reaches past it, or
                      // lies beyond it, names memory rather than file bytes.
                      Case{"load_image_end", Dos({{0x2BE, 0}, {0x2BF, 0}, {0x0000, 0x0030}}),
                           WholeFile, Range(0x2FE, 2)},
                      Case{"no_entries", Dos({}), WholeFile, {}},
                      Case{
                          "count_beyond_the_file", Dos({{0x0010, 0}}, 0x1000), WholeFile, {}, true},
                      Case{"truncated_table",
                           Truncated(Dos({{0x0010, 0}, {0x0002, 0x0010}}), 0x22),
                           WholeFile,
                           {},
                           true}));

// PE32 with two objects: RVA 1000h at file offset 400h and RVA 2000h at 600h,
// where the base relocation blocks lie.
constexpr std::size_t PeHeader = 0x80;
constexpr std::uint32_t RelocationRva = 0x2000;
constexpr std::size_t RelocationFile = 0x600;

// Builds one block: page RVA, block size, then 16-bit entries. The size counts the 8-byte header
// too, so one entry makes 10. Passing a size writes a false one without changing the bytes that
// follow.
Bytes PeBlock(std::uint32_t page, std::vector<std::uint16_t> entries,
              std::optional<std::uint32_t> size = {}) {
  Bytes block;
  Put32(block, 0, page);
  Put32(block, 4, size.value_or(static_cast<std::uint32_t>(8 + 2 * entries.size())));
  for (std::size_t i = 0; i < entries.size(); ++i) Put16(block, 8 + 2 * i, entries[i]);
  return block;
}

// The defaults describe a sound PE32 image; a row overrides just the field it is about.
struct PeOptions {
  bool plus = false;
  std::uint32_t rva = RelocationRva;
  std::optional<std::uint32_t> directorySize{};  // default: all blocks
  std::uint32_t fileAlignment = 0;
  std::uint32_t firstRawPointer = 0x400;
};

Bytes Pe(std::vector<Bytes> blocks, PeOptions options = {}) {
  Bytes file = BuildPe(
      {.plus = options.plus,
       .fileAlignment = options.fileAlignment,
       .sections = {{0x1000, options.firstRawPointer, 0x200, 0x200}, {0x2000, 0x600, 0x200, 0x200}},
       .size = 0x800});
  // The directory count sits further into the optional header in PE32+ than in PE32, and the
  // directory entries begin 4 bytes after it.
  const std::size_t count =
      PeHeader + (options.plus ? pe::Pe32PlusDirectoryCountField : pe::Pe32DirectoryCountField);
  const std::size_t directory = count + 4 + pe::BaseRelocationDirectory * pe::DirectoryEntrySize;
  // The count must cover the base relocation entry, or a reader that respects it would find no
  // directory.
  Put32(file, count, 16);
  std::size_t at = RelocationFile;
  for (const Bytes& block : blocks) {
    Put(file, at, block);
    // Blocks follow each other without padding, since the reader steps from one to the next by the
    // block size.
    at += block.size();
  }
  Put32(file, directory, options.rva);
  // Without blocks the size becomes 0, which is how the "no_directory" row is made even though the
  // RVA stays set.
  Put32(file, directory + 4,
        options.directorySize.value_or(static_cast<std::uint32_t>(at - RelocationFile)));
  return file;
}

// Entry type << 12 | offset in the page.
constexpr std::uint16_t HighLow(std::uint16_t o) { return 0x3000 | o; }
// The offset must stay below 1000h, otherwise it would alter the type bits.
constexpr std::uint16_t Dir64(std::uint16_t o) { return 0xA000 | o; }

// Types 3, 10, 1 and 2 patch 4, 8, 2 and 2 bytes. The final zero entry is padding and patches
// nothing. Page 1000h lies at 400h in the file, so the first entry, 010h, starts at 410h.
const Bytes EveryType = PeBlock(0x1000, {HighLow(0x010), Dir64(0x020), 0x1030, 0x2040, 0x0000});
const Offsets EveryTypeOffsets =
    Join({Range(0x410, 4), Range(0x420, 8), Range(0x430, 2), Range(0x440, 2)});

class PeRelocations : public ::testing::TestWithParam<Case> {};
TEST_P(PeRelocations, PatchedBytes) { Check(PePatchedBytes, GetParam()); }

// In "zero_block_ends_the_table" the block after the zeros claims a size of 2, which would count
// as damage if it were read. EveryType takes 18 bytes, so a directory size of 12 cuts it off, and
// RVA 21F8h, at 7F8h in the file, leaves only 8 bytes before the end.
INSTANTIATE_TEST_SUITE_P(
    Tables, PeRelocations,
    ::testing::Values(
        Case{"every_type_through_the_object_table", Pe({EveryType}), WholeFile, EveryTypeOffsets},
        Case{"pe32_plus_directory", Pe({EveryType}, {.plus = true}), WholeFile, EveryTypeOffsets},
        // The loader reads this object's data from 400h, not from 40Ch.
        Case{"raw_pointer_as_the_loader_rounds_it",
             Pe({EveryType}, {.fileAlignment = 0x200, .firstRawPointer = 0x40C}), WholeFile,
             EveryTypeOffsets},
        Case{"window", Pe({EveryType}), {0x412, 0x10}, Join({Range(0x412, 2), Range(0x420, 2)})},
        // The parameter of a HIGHADJ entry is no entry of its own (as one it
        // would be a HIGH at 234h).
        Case{"high_adjust_parameter", Pe({PeBlock(0x1000, {0x4050, 0x1234})}), WholeFile,
             Range(0x450, 2)},
        Case{"blocks_in_sequence",
             Pe({PeBlock(0x1000, {HighLow(0x010)}), PeBlock(0x2100, {HighLow(0x004)})}), WholeFile,
             Join({Range(0x410, 4), Range(0x704, 4)})},
        Case{"zero_block_ends_the_table",
             Pe({EveryType, Bytes(8, 0), PeBlock(0x1000, {HighLow(0x100)}, 2)}), WholeFile,
             EveryTypeOffsets},
        Case{"no_directory", Pe({}), WholeFile, {}},
        Case{"block_smaller_than_its_header",
             Pe({PeBlock(0x1000, {HighLow(0x010)}, 4)}),
             WholeFile,
             {},
             true},
        Case{"block_beyond_the_directory",
             Pe({EveryType}, {.directorySize = 12}),
             WholeFile,
             {},
             true},
        Case{"unknown_type", Pe({PeBlock(0x1000, {HighLow(0x010), 0x5020})}), WholeFile, {}, true},
        Case{"high_adjust_without_parameter",
             Pe({PeBlock(0x1000, {HighLow(0x010), 0x4050})}),
             WholeFile,
             {},
             true},
        Case{"directory_outside_the_file", Pe({EveryType}, {.rva = 0x21F8}), WholeFile, {}, true},
        Case{"object_table_cut_off",
             Truncated(Pe({}, {.directorySize = 8}), 0x190),
             WholeFile,
             {},
             true}));

// NE with the segment table at C0h, alignment 16: segment 1 at 100h, 40h bytes
// long, its relocation records at 140h; segment 2 at 300h without records.
constexpr std::size_t NeSegmentTable = 0xC0;
constexpr std::uint16_t WithRecords = 0x0100;
// Data of an iterated segment is stored as repeat counts and patterns, so segment offsets do not
// correspond to file offsets. Such a segment is skipped without counting as damage.
constexpr std::uint16_t Iterated = 0x0008;

// The first four bytes of an 8-byte relocation record. The target half is not set, as it has no
// bearing on which bytes are patched.
struct NeRecord {
  std::uint8_t sourceType;
  std::uint8_t flags;  // 4: additive
  std::uint16_t offset;
};

// The words are written at offsets within segment 1 and form the chains of non-additive records,
// each word naming the next place to patch.
Bytes Ne(std::vector<NeRecord> records, std::vector<std::pair<std::uint16_t, std::uint16_t>> words,
         std::uint16_t flags = WithRecords, std::optional<std::uint16_t> count = {}) {
  Bytes file = BuildNe({.shift = 4, .segmentSectors = {0x10, 0x30}, .size = 0x400});
  // A segment table entry is 8 bytes: sector, length, flags and minimum allocation, hence +2 for
  // the length and +4 for the flags.
  Put16(file, NeSegmentTable + 2, 0x40);
  Put16(file, NeSegmentTable + 4, flags);
  Put16(file, NeSegmentTable + 8 + 2, 0x20);
  // Bytes after segment 2 that would read as a record if its flags were ignored.
  Put16(file, 0x320, 1);
  Put(file, 0x322, Bytes{5, 4, 0x02, 0x00, 0, 0, 0, 0});
  for (const auto& [at, value] : words) Put16(file, 0x100 + at, value);
  // The record count directly follows the segment's data, at 100h + 40h, and the records start 2
  // bytes later.
  Put16(file, 0x140, count.value_or(static_cast<std::uint16_t>(records.size())));
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::size_t r = 0x142 + 8 * i;
    Put8(file, r, records[i].sourceType);
    Put8(file, r + 1, records[i].flags);
    Put16(file, r + 2, records[i].offset);
  }
  return file;
}

// An additive record patches a single place: type 5 two bytes at 104h, type 0 one byte at 130h.
// The middle record has no additive flag, so its four-byte patch is repeated along a chain.
const std::vector<NeRecord> Mixed = {{5, 4, 0x04}, {3, 0, 0x10}, {0, 4, 0x30}};
// Starting at 10h, the word there leads to 20h, where FFFFh ends the chain. The four-byte patches
// therefore fall at 110h and 120h.
const std::vector<std::pair<std::uint16_t, std::uint16_t>> Chain = {{0x10, 0x20}, {0x20, 0xFFFF}};

class NeRelocations : public ::testing::TestWithParam<Case> {};
TEST_P(NeRelocations, PatchedBytes) { Check(NePatchedBytes, GetParam()); }

// A patch has to fit within the 40h bytes of the segment: four bytes at 3Eh and two at 3Fh both
// cross the end. The loop row leads from 10h to 20h and back, so the reader must notice the
// repetition to finish at all.
INSTANTIATE_TEST_SUITE_P(
    Tables, NeRelocations,
    ::testing::Values(
        Case{"additive_and_chained", Ne(Mixed, Chain), WholeFile,
             Join({Range(0x104, 2), Range(0x110, 4), Range(0x120, 4), Offsets{0x130}})},
        Case{"window", Ne(Mixed, Chain), {0x112, 0x10}, Join({Range(0x112, 2), Range(0x120, 2)})},
        Case{
            "iterated_segment_is_skipped", Ne(Mixed, Chain, WithRecords | Iterated), WholeFile, {}},
        Case{"chain_in_a_loop", Ne(Mixed, {{0x10, 0x20}, {0x20, 0x10}}), WholeFile, {}, true},
        Case{"chain_leaves_the_segment", Ne(Mixed, {{0x10, 0x3E}}), WholeFile, {}, true},
        Case{"additive_outside_the_segment", Ne({{5, 4, 0x3F}}, {}), WholeFile, {}, true},
        Case{"unknown_source_type", Ne({{7, 4, 0x04}}, {}), WholeFile, {}, true},
        Case{"records_beyond_the_file",
             Ne(Mixed, Chain, WithRecords, 0x1000),
             WholeFile,
             {},
             true}));

}  // namespace
}  // namespace corvelan::testing
