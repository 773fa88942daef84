// Entry point of a new executable through its segment table.
#pragma once

#include <cstdint>
#include <vector>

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
  // The file offset, or -1 (CS 0), -2 (CS above the count), -3 (empty segment).
  // 64 bits, so that a hostile header cannot wrap to an offset inside the file.
  std::int64_t entryOffset(std::uint16_t segment, std::uint16_t offset) const;
  void done();

  std::int32_t AlignUnit = 0;
  std::uint16_t SegmentCount = 0;
  std::uint32_t TableSize = 0;
  std::vector<std::uint8_t> Table;
};

std::int32_t NeEntryPoint(ConsoleState& con, FileState& files, int slot);

}  // namespace corvelan
