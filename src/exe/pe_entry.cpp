#include "exe/pe_entry.h"

#include <cstdint>

#include "exe/little_endian.h"
#include "support/console.h"

namespace corvelan {

namespace {
// Offsets from the start of the new header.
constexpr std::size_t ObjectCountField = 0x06;
constexpr std::size_t OptionalHeaderSizeField = 0x14;
constexpr std::uint32_t OptionalHeaderStart = 0x18;  // signature + file header
constexpr std::size_t EntryRvaField = 0x28;
constexpr std::size_t FileAlignmentField = 0x3C;
}  // namespace

std::int32_t PeEntryPoint(ConsoleState& con, FileState& files, int slot) {
  FileSlot& s = files.Slot(slot);
  TCVLFile& file = s.File;
  const std::uint8_t* header = file.NewHeader.data();

  // Only the low byte of the count is used, so 256 objects count as none.
  s.ObjectTable.init(header[ObjectCountField]);
  // Unsigned: the header offset is below the file size, so this cannot wrap;
  // a table beyond the end reads nothing and leaves the error pending.
  const std::uint32_t tableOffset = static_cast<std::uint32_t>(file.HeaderOffset) +
                                    OptionalHeaderStart +
                                    ReadWord(header + OptionalHeaderSizeField);
  s.ObjectTable.readTable(file, static_cast<std::int32_t>(tableOffset),
                          ReadDword(header + FileAlignmentField));

  const auto rva = static_cast<std::int32_t>(ReadDword(header + EntryRvaField));
  const std::int32_t offset = s.ObjectTable.rvaToOffset(rva);
  FileMessage(con, files, slot,
              "Entrypoint = " + file.positionText(offset) + "; RVA = " + file.positionText(rva));
  s.CurrentRva = rva;
  // A negative offset is one beyond 2 GiB that wrapped: outside the file too.
  if (offset < 0 || offset > file.Size) {
    FatalError(con, "PE entrypoint exceeds filesize of " + file.Name);
  }
  return offset;
}

}  // namespace corvelan
