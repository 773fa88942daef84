#include "exe/ne_entry.h"

#include <cstdint>

#include "exe/entry_steps.h"
#include "exe/image_layout.h"
#include "exe/little_endian.h"
#include "exe/walk_domain.h"
#include "support/console.h"

namespace corvelan {

std::int32_t NeAlignUnit(std::uint16_t shiftCount) {
  return static_cast<std::int32_t>(std::uint32_t{1} << (shiftCount % steps::NeShiftModulus));
}

void NE_Segment_Handler::init(std::int32_t alignUnit, std::uint16_t segmentCount) {
  AlignUnit = alignUnit;
  SegmentCount = segmentCount;
  // 32 bits: 8,192 segments or more would wrap a 16-bit size.
  TableSize = static_cast<std::uint32_t>(segmentCount * ne::SegmentEntrySize);
  Table.assign(TableSize, 0);
}

void NE_Segment_Handler::readTable(TCVLFile& file, std::int32_t offset) {
  if (TableSize == 0) return;
  file.readUnchecked(offset, Table.data(), Table.size());
}

std::int64_t NE_Segment_Handler::segmentOffset(std::uint16_t segment) const {
  const std::uint8_t* entry = Table.data() + (segment - 1u) * ne::SegmentEntrySize;
  // The unit of shift 31 is 2^31; read as unsigned it is a size, not a sign.
  return std::int64_t{ReadWord(entry)} * static_cast<std::uint32_t>(AlignUnit);
}

void NE_Segment_Handler::done() {
  Table = {};
  TableSize = 0;
}

NeSegmentTablePlace NeSegmentTableOf(const NewHeaderBytes& header, std::int32_t headerOffset) {
  // Unsigned: the header offset is below the file size, so this cannot wrap.
  const std::uint32_t tableOffset =
      static_cast<std::uint32_t>(headerOffset) + ReadWord(&header[ne::SegmentTableField]);
  return {NeAlignUnit(ReadWord(&header[ne::AlignShiftField])),
          ReadWord(&header[ne::SegmentCountField]), static_cast<std::int32_t>(tableOffset)};
}

NeEntry NeEntryOffset(const NewHeaderBytes& header, const NE_Segment_Handler& segments,
                      std::int32_t fileSize) {
  // Positions from the NE header's own start: the segment table read lies
  // where its offset field points, and comes first, since it holds what the
  // file holds there.
  WalkDomain d;
  d.window(ReadWord(&header[ne::SegmentTableField]), segments.Table).window(0, header);
  const std::int64_t offset = NeEntryStep(d);
  switch (d.fault()) {
    case StepFault::NoEntrySegment:
      return {-1, NeEntryFailure::None};
    case StepFault::SegmentAboveCount:
      return {0, NeEntryFailure::SegmentAboveCount};
    case StepFault::SegmentWithoutData:
      return {0, NeEntryFailure::EmptySegment};
    case StepFault::None:
    case StepFault::NoInstruction:
    case StepFault::NotThisKind:
      break;
  }
  if (offset > fileSize) return {0, NeEntryFailure::BeyondFile};
  return {static_cast<std::int32_t>(offset), NeEntryFailure::None};
}

std::int32_t NeEntryPoint(ConsoleState& con, FileState& files, int slot) {
  TCVLFile& file = files.Slot(slot).File;
  const NeSegmentTablePlace place = NeSegmentTableOf(file.NewHeader, file.NeHeaderFileOffset);
  NE_Segment_Handler segments;
  segments.init(place.AlignUnit, place.SegmentCount);
  segments.readTable(file, place.Offset);
  const NeEntry entry = NeEntryOffset(file.NewHeader, segments, file.Size);
  switch (entry.Failure) {
    case NeEntryFailure::SegmentAboveCount:
      FatalError(con, file.Name + ": CS is greater than the segment count.");
    case NeEntryFailure::EmptySegment:
      FatalError(con, file.Name + ": segment itself is empty");
    case NeEntryFailure::BeyondFile:
      FatalError(con, file.Name + ": entrypoint is out of filebounds");
    case NeEntryFailure::None:
      break;
  }
  segments.done();
  return entry.Offset;
}

}  // namespace corvelan
