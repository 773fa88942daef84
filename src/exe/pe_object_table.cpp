#include "exe/pe_object_table.h"

#include <cstdint>

#include "exe/file_object.h"
#include "exe/image_layout.h"
#include "exe/little_endian.h"
#include "support/position_arithmetic.h"

namespace corvelan {

namespace {
constexpr std::uint32_t LoaderSectorSize = 0x200;
}  // namespace

std::int32_t RawDataStart(std::uint32_t rawPointer, std::uint32_t fileAlignment) {
  if (fileAlignment >= LoaderSectorSize) rawPointer &= ~(LoaderSectorSize - 1);
  return static_cast<std::int32_t>(rawPointer);
}

void PEObjectTableHandler::init(std::uint8_t objectCount) {
  ObjectCount = objectCount;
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
  for (std::size_t i = 0; i < Table.size(); ++i) {
    const std::uint8_t* entry = raw + i * pe::ObjectEntrySize;
    Table[i].VirtualAddress = static_cast<std::int32_t>(ReadDword(entry + pe::VirtualAddressField));
    Table[i].PointerToRawData = RawDataStart(ReadDword(entry + pe::RawPointerField), fileAlignment);
  }
}

const PEObjectEntry* PEObjectTableHandler::findObject(std::int32_t rva) const {
  // From the last entry down: of objects listed out of address order, the
  // one listed last wins.
  for (std::size_t i = Table.size(); i > 0; --i) {
    if (Table[i - 1].VirtualAddress <= rva) return &Table[i - 1];
  }
  return nullptr;
}

std::int32_t PEObjectTableHandler::rvaToOffset(std::int32_t rva) const {
  const PEObjectEntry* object = findObject(rva);
  if (object == nullptr) return rva;
  // Wraps instead of overflowing on hostile tables.
  return Wrap32(std::int64_t{rva} - object->VirtualAddress + object->PointerToRawData);
}

void PEObjectTableHandler::done() {
  Table = {};
  ObjectCount = 0;
  TableSize = 0;
}

}  // namespace corvelan
