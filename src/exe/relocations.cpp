/*
 * Finds which bytes of a file window the loader would patch, by walking the relocations of a DOS,
 * PE or NE executable. Each of the three entry functions reads header fields through a bounded
 * Reader, streams the relocation records through ForEachRecord and collects the patched positions
 * in Marks. PE and NE targets are placed with the same table handlers the entry point uses, so
 * both agree on where data lies. A damaged table gives a reason and no offsets at all, even if
 * some bytes were marked before the damage was met.
 */
#include "exe/relocations.h"

#include <algorithm>
#include <array>
#include <optional>

#include "exe/image_layout.h"
#include "exe/little_endian.h"
#include "exe/ne_entry.h"
#include "exe/pe_object_table.h"

namespace corvelan {

namespace {
constexpr unsigned DosPatchSize = 2;
constexpr std::uint64_t BlockHeaderSize = 8;  // page RVA, block size
// An entry holds its type in the top 4 bits and an offset within the page in the low 12: A010h is
// type 10 at offset 010h.
constexpr unsigned PeTypeShift = 12;
constexpr std::uint16_t PeOffsetMask = 0x0FFF;

enum PeRelocationType : std::uint16_t {
  PeAbsolute = 0,  // padding
  PeHigh = 1,
  PeLow = 2,
  PeHighLow = 3,
  PeHighAdj = 4,  // takes the next entry as its parameter
  PeDir64 = 10,
};

constexpr std::uint64_t NeFullSegment = 0x10000;  // a length of 0
constexpr std::uint8_t NeAdditive = 0x04;
constexpr std::uint16_t NeChainEnd = 0xFFFF;
// In a chain the patched location itself holds the link to the next one, so a word must be
// readable there even when only one byte is patched.
constexpr unsigned NeLinkSize = 2;

constexpr std::size_t ChunkSize = 4096;

// Bounded little-endian reads from the source.
class Reader {
 public:
  explicit Reader(ByteSource& source) : source_(source), size_(source.size()) {}
  std::uint64_t size() const { return size_; }
  // Subtracts instead of adding, so that a huge offset or count cannot wrap past the test. For a
  // size of 100, offset 98 with count 4 fails because 4 is more than the 2 bytes left.
  bool fits(std::uint64_t offset, std::uint64_t count) const {
    return offset <= size_ && count <= size_ - offset;
  }
  bool read(std::uint64_t offset, std::uint8_t* destination, std::size_t count) {
    if (!fits(offset, count)) return false;
    // A short read counts as a failure. An empty read inside the file succeeds without touching
    // the source, so the null data pointer of an empty vector is fine here.
    return count == 0 || source_.readAt(offset, destination, count) == count;
  }
  std::optional<std::uint16_t> word(std::uint64_t offset) {
    std::uint8_t bytes[2];
    if (!read(offset, bytes, sizeof bytes)) return std::nullopt;
    return ReadWord(bytes);
  }
  std::optional<std::uint32_t> dword(std::uint64_t offset) {
    std::uint8_t bytes[4];
    if (!read(offset, bytes, sizeof bytes)) return std::nullopt;
    return ReadDword(bytes);
  }

 private:
  ByteSource& source_;
  std::uint64_t size_;
};

// Runs of fixed-size records read a chunk at a time, so that a table as large
// as the file costs no more memory than a small one.
template <std::size_t RecordSize, typename Visit>
bool ForEachRecord(Reader& reader, std::uint64_t offset, std::uint64_t count, Visit visit) {
  // The division comes first, so that the product in the second test cannot overflow.
  if (count > reader.size() / RecordSize || !reader.fits(offset, count * RecordSize)) return false;
  // Cut down to whole records, so that no record is split between two chunks.
  std::array<std::uint8_t, ChunkSize - ChunkSize % RecordSize> chunk;
  std::uint64_t done = 0;
  while (done < count) {
    const std::uint64_t records = std::min<std::uint64_t>(count - done, chunk.size() / RecordSize);
    if (!reader.read(offset + done * RecordSize, chunk.data(), records * RecordSize)) return false;
    for (std::uint64_t i = 0; i < records; ++i) {
      // A visitor that returns false ends the walk with the same result as a failed read. Callers
      // that need to tell the two apart set a variable of their own.
      if (!visit(chunk.data() + i * RecordSize)) return false;
    }
    done += records;
  }
  return true;
}

// The patched bytes that fall into the window.
class Marks {
 public:
  Marks(ByteWindow window, std::uint64_t fileSize) : first_(window.First) {
    // Limits the flags to bytes the file has: a window of 4,096 bytes from 900 in a file of 1,000
    // needs just 100. A window that starts at or beyond the end gets none.
    const std::uint64_t reach = first_ < fileSize ? fileSize - first_ : 0;
    marked_.assign(static_cast<std::size_t>(std::min(window.Count, reach)), false);
  }
  void mark(std::uint64_t offset, unsigned size) {
    for (std::uint64_t at = offset; at < offset + size; ++at) {
      // A patch may straddle either edge of the window, so each byte is tested by itself. The
      // first comparison must stay in front, since it keeps the subtraction from wrapping.
      if (at >= first_ && at - first_ < marked_.size()) marked_[at - first_] = true;
    }
  }
  PatchedBytes result() const {
    PatchedBytes patched;
    // Offsets come out ascending and without duplicates, however many relocations touch the same
    // byte.
    for (std::size_t i = 0; i < marked_.size(); ++i) {
      if (marked_[i]) patched.Offsets.push_back(first_ + i);
    }
    return patched;
  }

 private:
  std::uint64_t first_;
  std::vector<bool> marked_;
};

PatchedBytes Damaged(std::string reason) { return {{}, std::move(reason)}; }

// The end of the load image as the header gives it, within the file.
std::uint64_t DosImageEnd(std::uint16_t pages, std::uint16_t lastPageBytes, std::uint64_t size) {
  std::uint64_t end = pages * mz::PageSize;
  // A partly used last page; 0 (and nonsense above a page) means a full one.
  if (pages > 0 && lastPageBytes > 0 && lastPageBytes < mz::PageSize) {
    // Three pages with 100 bytes in the last give 1,536 - 412 = 1,124.
    end -= mz::PageSize - lastPageBytes;
  }
  return std::min(end, size);
}

// Bytes patched by a relocation of this type; 0 means unknown. Padding would give 0 as well, so
// the caller must sort it out beforehand.
unsigned PePatchSize(std::uint16_t type) {
  switch (type) {
    case PeHigh:
    case PeLow:
    case PeHighAdj:
      return 2;
    case PeHighLow:
      return 4;
    case PeDir64:
      return 8;
    default:
      return 0;
  }
}

// Bytes patched for a source type, or 0 when it is unknown. The whole byte is compared, so a known
// type with a higher bit set is unknown too.
unsigned NePatchSize(std::uint8_t sourceType) {
  switch (sourceType) {
    case 0:  // low byte
      return 1;
    case 2:  // segment
    case 5:  // offset
      return 2;
    case 3:   // far pointer
    case 13:  // 32-bit offset
      return 4;
    case 11:  // 48-bit pointer
      return 6;
    default:
      return 0;
  }
}
}  // namespace

PatchedBytes DosPatchedBytes(ByteSource& file, ByteWindow window) {
  Reader reader(file);
  const auto count = reader.word(mz::RelocationCountField);
  const auto table = reader.word(mz::RelocationTableField);
  const auto paragraphs = reader.word(mz::HeaderParagraphsField);
  const auto pages = reader.word(mz::PageCountField);
  const auto lastPageBytes = reader.word(mz::LastPageBytesField);
  // A file too short for these fields is treated like one without relocations, not as damaged.
  if (!count || !table || !paragraphs || !pages || !lastPageBytes || *count == 0) return {};

  // An entry is an offset word followed by a segment word, relative to the load image behind the
  // header. With 32 header paragraphs, offset 5 in segment 10h lies at 512 + 256 + 5 = 773.
  const std::uint64_t headerBytes = *paragraphs * ParagraphSize;
  const std::uint64_t imageEnd = DosImageEnd(*pages, *lastPageBytes, reader.size());
  Marks marks(window, reader.size());
  const bool whole =
      ForEachRecord<mz::RelocationEntrySize>(reader, *table, *count, [&](const std::uint8_t* e) {
        // Entries outside the load image name memory, not bytes of the file.
        const std::uint64_t at = headerBytes + ReadWord(e + 2) * ParagraphSize + ReadWord(e);
        // Both bytes must lie inside the image; an entry that fails this is skipped and does not
        // make the table damaged.
        if (at + DosPatchSize <= imageEnd) marks.mark(at, DosPatchSize);
        return true;
      });
  if (!whole) return Damaged("the DOS relocation table runs past the end of the file");
  return marks.result();
}

PatchedBytes PePatchedBytes(ByteSource& file, ByteWindow window) {
  Reader reader(file);
  const auto headerOffset = reader.dword(mz::NewHeaderOffsetField);
  if (!headerOffset) return {};
  const std::uint64_t pe = *headerOffset;
  const auto optionalSize = reader.word(pe + pe::OptionalHeaderSizeField);
  const auto magic = reader.word(pe + pe::MagicField);
  std::uint8_t objectCount = 0;
  if (!optionalSize || !magic || !reader.read(pe + pe::ObjectCountField, &objectCount, 1)) {
    return Damaged("the PE header runs past the end of the file");
  }
  if (*magic != pe::Pe32Magic && *magic != pe::Pe32PlusMagic) {
    return Damaged("the PE optional header is neither PE32 nor PE32+");
  }
  // From the PE signature on, as the fields of the layout are given.
  const std::uint64_t countField =
      *magic == pe::Pe32Magic ? pe::Pe32DirectoryCountField : pe::Pe32PlusDirectoryCountField;
  // The directory entries start right after the 4-byte count. Their position depends on the magic,
  // because the fields before the count are wider in PE32+.
  const std::uint64_t directory =
      countField + 4 + pe::BaseRelocationDirectory * pe::DirectoryEntrySize;
  const auto directories = reader.dword(pe + countField);
  // A directory beyond the count, or beyond the optional header, is not there.
  if (!directories || *directories <= pe::BaseRelocationDirectory ||
      directory + pe::DirectoryEntrySize > pe::OptionalHeaderStart + *optionalSize) {
    return {};
  }
  const auto rva = reader.dword(pe + directory);
  const auto size = reader.dword(pe + directory + 4);
  const auto fileAlignment = reader.dword(pe + pe::FileAlignmentField);
  if (!rva || !size || !fileAlignment) {
    return Damaged("the PE header runs past the end of the file");
  }
  if (*rva == 0 || *size == 0) return {};

  // The same object table, read by the same rule, as the entry point.
  PEObjectTableHandler objects;
  // Must come before the buffer below, which takes its length from TableSize.
  objects.init(objectCount);
  std::vector<std::uint8_t> raw(objects.TableSize);
  // The object table starts where the optional header ends by its stated size, not by the size its
  // magic would suggest.
  if (!reader.read(pe + pe::OptionalHeaderStart + *optionalSize, raw.data(), raw.size())) {
    return Damaged("the PE object table runs past the end of the file");
  }
  objects.loadTable(raw.data(), *fileAlignment);
  const std::int32_t start = objects.rvaToOffset(static_cast<std::int32_t>(*rva));
  // The start is tested for a negative value before the cast, which would turn it into a huge
  // offset. The whole directory must fit, not just its first block.
  if (start < 0 || !reader.fits(static_cast<std::uint64_t>(start), *size)) {
    return Damaged("the PE base relocations lie outside the file");
  }

  Marks marks(window, reader.size());
  std::uint64_t block = static_cast<std::uint64_t>(start);
  const std::uint64_t end = block + *size;
  // A tail too short for a block header, or zero padding, ends the table.
  while (end - block >= BlockHeaderSize) {
    const auto page = reader.dword(block);
    const auto blockSize = reader.dword(block + 4);
    if (!page || !blockSize) return Damaged("the PE base relocations could not be read");
    if (*page == 0 && *blockSize == 0) break;
    // The lower limit makes every pass move forward, and the upper one keeps block from passing
    // end, so the unsigned difference in the loop condition cannot wrap.
    if (*blockSize < BlockHeaderSize || *blockSize > end - block) {
      return Damaged("a PE base relocation block has a size outside its directory");
    }
    // Starts afresh with each block, since a parameter has to be in the same block as its entry.
    bool parameterNext = false;
    bool unknownType = false;
    // The block size includes its header: 12 bytes leave room for two entries. An odd last byte is
    // ignored.
    const bool whole = ForEachRecord<2>(
        reader, block + BlockHeaderSize, (*blockSize - BlockHeaderSize) / 2,
        [&](const std::uint8_t* e) {
          // The parameter is a plain number. Decoded as an entry it could mark a wrong place or
          // look like an unknown type.
          if (parameterNext) {
            parameterNext = false;
            return true;
          }
          const std::uint16_t entry = ReadWord(e);
          const std::uint16_t type = entry >> PeTypeShift;
          if (type == PeAbsolute) return true;
          const unsigned patchSize = PePatchSize(type);
          if (patchSize == 0) {
            unknownType = true;
            return false;
          }
          parameterNext = type == PeHighAdj;
          // 32-bit, as the entry RVA is taken: a wrapped RVA maps outside the file.
          const auto target = static_cast<std::int32_t>(*page + (entry & PeOffsetMask));
          // Only the first byte of the patch is mapped; the others are taken to follow it in the
          // file. With page 1000h, entry A010h has the target 1010h and marks 8 bytes from its
          // file offset.
          const std::int32_t at = objects.rvaToOffset(target);
          if (at >= 0) marks.mark(static_cast<std::uint64_t>(at), patchSize);
          return true;
        });
    // Tested before the general failure, because an unknown type also stops the walk and would
    // otherwise be reported as a read error.
    if (unknownType) return Damaged("a PE base relocation has a type this reader does not know");
    if (!whole) return Damaged("the PE base relocations could not be read");
    if (parameterNext) return Damaged("a PE base relocation block ends before a parameter");
    block += *blockSize;
  }
  return marks.result();
}

PatchedBytes NePatchedBytes(ByteSource& file, ByteWindow window) {
  Reader reader(file);
  const auto headerOffset = reader.dword(mz::NewHeaderOffsetField);
  if (!headerOffset) return {};
  const std::uint64_t ne = *headerOffset;
  const auto count = reader.word(ne + ne::SegmentCountField);
  const auto tableOffset = reader.word(ne + ne::SegmentTableField);
  const auto shift = reader.word(ne + ne::AlignShiftField);
  if (!count || !tableOffset || !shift)
    return Damaged("the NE header runs past the end of the file");

  // The same segment table, read by the same rule, as the entry point.
  NE_Segment_Handler segments;
  // Sizes the table that the read below fills, so it has to come first.
  segments.init(NeAlignUnit(*shift), *count);
  if (!reader.read(ne + *tableOffset, segments.Table.data(), segments.Table.size())) {
    return Damaged("the NE segment table runs past the end of the file");
  }

  Marks marks(window, reader.size());
  // Which chain last visited each location, so that a loop is seen at once.
  std::vector<std::uint32_t> visitedBy(NeFullSegment, 0);
  std::uint32_t chain = 0;
  for (std::uint16_t segment = 1; segment <= *count; ++segment) {
    const std::uint8_t* entry = segments.Table.data() + (segment - 1u) * ne::SegmentEntrySize;
    const std::uint16_t flags = ReadWord(entry + ne::SegmentFlagsField);
    const std::int64_t start = segments.segmentOffset(segment);
    // An iterated segment is expanded on loading: its offsets are not file offsets.
    if ((flags & ne::SegmentHasRelocations) == 0 || (flags & ne::IteratedSegment) != 0 ||
        start == 0)
      continue;
    const std::uint16_t lengthField = ReadWord(entry + ne::SegmentLengthField);
    const std::uint64_t length = lengthField == 0 ? NeFullSegment : lengthField;
    const std::uint64_t data = static_cast<std::uint64_t>(start);
    // The record count is the word directly behind the segment's data, and the records follow it.
    const auto records = reader.word(data + length);
    if (!records) return Damaged("NE relocation records run past the end of the file");

    // Holds the visitor's reason; if it is still empty after a failed walk, the records themselves
    // could not be read.
    std::string damage;
    const bool whole = ForEachRecord<ne::RelocationRecordSize>(
        reader, data + length + 2, *records, [&](const std::uint8_t* r) {
          const unsigned patchSize = NePatchSize(r[0]);
          if (patchSize == 0) {
            damage = "an NE relocation has a source type this reader does not know";
            return false;
          }
          std::uint64_t location = ReadWord(r + 2);
          // An additive record names a single location, whose content is not a link, so nothing is
          // followed from there.
          if ((r[1] & NeAdditive) != 0) {
            if (location + patchSize > length) {
              damage = "an NE relocation lies outside its segment";
              return false;
            }
            marks.mark(data + location, patchSize);
            return true;
          }
          ++chain;
          while (true) {
            // Keeps the index into visitedBy in range as well, as length is at most 10000h. In a
            // segment of 100h bytes, a one-byte patch at FFh fails because its link would need
            // 101h.
            if (location + std::max(patchSize, NeLinkSize) > length) {
              damage = "an NE relocation chain leaves its segment";
              return false;
            }
            // Only a repeat within the same chain is a loop; separate chains may meet at one
            // location.
            if (visitedBy[location] == chain) {
              damage = "an NE relocation chain runs in a loop";
              return false;
            }
            visitedBy[location] = chain;
            marks.mark(data + location, patchSize);
            // The link is the word the file holds at the location, taken as the next offset in the
            // same segment. If 10h holds 24h and 24h holds FFFFh, both are marked and the chain
            // ends.
            const auto next = reader.word(data + location);
            if (!next) {
              damage = "an NE relocation chain leaves the file";
              return false;
            }
            if (*next == NeChainEnd) return true;
            location = *next;
          }
        });
    if (!whole) {
      return Damaged(damage.empty() ? "NE relocation records run past the end of the file"
                                    : damage);
    }
  }
  return marks.result();
}

}  // namespace corvelan
