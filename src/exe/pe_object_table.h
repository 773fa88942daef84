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

// Where the loader reads a section's data: with a file alignment of 200h or
// more it rounds the raw-data pointer down to a multiple of 200h, so packed
// files with pointers such as 1 start their code at 0.
std::int32_t RawDataStart(std::uint32_t rawPointer, std::uint32_t fileAlignment);

class PEObjectTableHandler {
 public:
  // An allocation that fails ends the run with 203 (std::bad_alloc).
  void init(std::uint8_t objectCount);
  // One direct read of TableSize bytes at `offset`; its result is not checked
  // but left pending for the next checked operation of a file object.
  // `fileAlignment` is the optional header's: raw-data pointers are kept as
  // the loader reads them (see RawDataStart).
  void readTable(TCVLFile& file, std::int32_t offset, std::uint32_t fileAlignment);
  // The same from TableSize bytes already read, for readers that do not go
  // through a file object.
  void loadTable(const std::uint8_t* raw, std::uint32_t fileAlignment);
  const PEObjectEntry* findObject(std::int32_t rva) const;
  std::int32_t rvaToOffset(std::int32_t rva) const;
  void done();

  std::uint8_t ObjectCount = 0;
  std::uint16_t TableSize = 0;
  std::vector<PEObjectEntry> Table;
};

}  // namespace corvelan
