#include "exe/pe_entry.h"

#include <cstdint>

#include "exe/image_layout.h"
#include "exe/little_endian.h"
#include "support/console.h"

namespace corvelan {

std::int32_t PeEntryPoint(ConsoleState& con, FileState& files, int slot) {
  FileSlot& s = files.Slot(slot);
  TCVLFile& file = s.File;
  const std::uint8_t* header = file.NewHeader.data();

  // Only the low byte of the count is used, so 256 objects count as none.
  s.ObjectTable.init(header[pe::ObjectCountField]);
  // Unsigned: the header offset is below the file size, so this cannot wrap;
  // a table beyond the end reads nothing and leaves the error pending.
  const std::uint32_t tableOffset = static_cast<std::uint32_t>(file.HeaderOffset) +
                                    pe::OptionalHeaderStart +
                                    ReadWord(header + pe::OptionalHeaderSizeField);
  s.ObjectTable.readTable(file, static_cast<std::int32_t>(tableOffset),
                          ReadDword(header + pe::FileAlignmentField));

  const auto rva = static_cast<std::int32_t>(ReadDword(header + pe::EntryRvaField));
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
