// The object (section) table of a portable executable, kept in the file's
// slot so that RVAs met later (the "r" macro method) can be mapped too.
#pragma once

#include <cstdint>
#include <vector>

namespace corvelan {

class TCVLFile;

struct PEObjectEntry {
  std::int32_t VirtualAddress;
  std::int32_t PointerToRawData;
};

class PEObjectTableHandler {
 public:
  // An allocation that fails ends the run with 203 (std::bad_alloc).
  void init(std::uint8_t objectCount);
  // One direct read of TableSize bytes at `offset`; its result is not checked
  // but left pending for the next checked operation of a file object.
  void readTable(TCVLFile& file, std::int32_t offset);
  const PEObjectEntry* findObject(std::int32_t rva) const;
  std::int32_t rvaToOffset(std::int32_t rva) const;
  void done();

  std::uint8_t ObjectCount = 0;
  std::uint16_t TableSize = 0;
  std::vector<PEObjectEntry> Table;
};

}  // namespace corvelan
