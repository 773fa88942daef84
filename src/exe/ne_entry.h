// Entry point of a new executable through its segment table.
#pragma once

#include <cstdint>
#include <vector>

#include "exe/file_object.h"
#include "exe/file_table.h"
#include "support/console.h"

namespace corvelan {

class TCVLFile;

// The alignment unit of the header's shift count, which is taken modulo 32
// as a 32-bit shift takes it.
std::int32_t NeAlignUnit(std::uint16_t shiftCount);

class NE_Segment_Handler {
 public:
  void init(std::int32_t alignUnit, std::uint16_t segmentCount);
  void readTable(TCVLFile& file, std::int32_t offset);
  // Sector offset x AlignUnit of segment 1..SegmentCount, without wrapping.
  std::int64_t segmentOffset(std::uint16_t segment) const;
  void done();

  std::int32_t AlignUnit = 0;
  std::uint16_t SegmentCount = 0;
  std::uint32_t TableSize = 0;
  std::vector<std::uint8_t> Table;
};

// Where the segment table lies and how it is read, from the NE header.
struct NeSegmentTablePlace {
  std::int32_t AlignUnit = 0;
  std::uint16_t SegmentCount = 0;
  std::int32_t Offset = 0;
};
NeSegmentTablePlace NeSegmentTableOf(const NewHeaderBytes& header, std::int32_t headerOffset);

enum class NeEntryFailure : std::uint8_t { None, SegmentAboveCount, EmptySegment, BeyondFile };

struct NeEntry {
  // The file offset of CS:IP; -1 when CS is 0, which is no failure.
  std::int32_t Offset = 0;
  NeEntryFailure Failure = NeEntryFailure::None;
};

// The entry point through a segment table already read; no file access, no messages.
NeEntry NeEntryOffset(const NewHeaderBytes& header, const NE_Segment_Handler& segments,
                      std::int32_t fileSize);

// Reads the segment table of the slot's file and reports a failure fatally.
std::int32_t NeEntryPoint(ConsoleState& con, FileState& files, int slot);

}  // namespace corvelan
