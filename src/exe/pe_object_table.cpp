/*
 * Keeps the address and file position of every object in a PE image and maps RVAs to file offsets
 * through them. Sizes are set first by init, the entries are then filled by readTable, or by
 * loadTable from bytes already in memory, and only then do lookups mean anything. Both ways of
 * filling share one decoding, so they cannot differ.
 */
#include "exe/pe_object_table.h"

#include <cstdint>
#include <span>

#include "exe/entry_steps.h"
#include "exe/file_object.h"
#include "exe/image_layout.h"
#include "exe/walk_domain.h"

namespace corvelan {

std::int32_t RawDataStart(std::uint32_t rawPointer, std::uint32_t fileAlignment) {
  return static_cast<std::int32_t>(steps::RawDataStart<std::int64_t>(
      rawPointer, steps::RoundsRawPointers<std::int64_t>(fileAlignment)));
}

void PEObjectTableHandler::init(std::uint8_t objectCount) {
  ObjectCount = objectCount;
  // At most 255 objects of 40 bytes, 10,200 bytes, so 16 bits are enough.
  TableSize = static_cast<std::uint16_t>(objectCount * pe::ObjectEntrySize);
  Table.assign(objectCount, PEObjectEntry{0, 0});
}

void PEObjectTableHandler::readTable(TCVLFile& file, std::int32_t offset,
                                     std::uint32_t fileAlignment) {
  if (TableSize == 0) return;
  // Entries a short read did not reach stay zero; the error waits in the run.
  std::vector<std::uint8_t> raw(TableSize);
  file.readUnchecked(offset, raw.data(), raw.size());
  loadTable(raw.data(), fileAlignment);
}

void PEObjectTableHandler::loadTable(const std::uint8_t* raw, std::uint32_t fileAlignment) {
  WalkDomain d;
  d.window(0, std::span(raw, TableSize));
  const std::int64_t rounds = steps::RoundsRawPointers<std::int64_t>(fileAlignment);
  for (std::size_t i = 0; i < Table.size(); ++i) {
    const auto k = static_cast<std::int64_t>(i);
    Table[i].VirtualAddress = static_cast<std::int32_t>(ObjectAddress(d, std::int64_t{0}, k));
    Table[i].PointerToRawData =
        static_cast<std::int32_t>(ObjectDataStart(d, std::int64_t{0}, k, rounds));
  }
}

// With objects at 1000h and 2000h, 2500h finds the second and 0FFFh none, which gives null. No
// object's end is checked. The pointer leads into Table and is good only until init or done.
const PEObjectEntry* PEObjectTableHandler::findObject(std::int32_t rva) const {
  // From the last entry down: of objects listed out of address order, the
  // one listed last wins.
  for (std::size_t i = Table.size(); i > 0; --i) {
    if (Table[i - 1].VirtualAddress <= rva) return &Table[i - 1];
  }
  return nullptr;
}

std::int32_t PEObjectTableHandler::rvaToOffset(std::int32_t rva) const {
  WalkDomain d;
  d.objects(*this);
  return static_cast<std::int32_t>(ObjectTableStep(d, std::int64_t{rva}));
}

void PEObjectTableHandler::done() {
  Table = {};
  ObjectCount = 0;
  TableSize = 0;
}

}  // namespace corvelan
