#include "exe/pe_entry.h"

#include <cstdint>

#include "exe/entry_steps.h"
#include "exe/image_layout.h"
#include "exe/walk_domain.h"
#include "support/console.h"

namespace corvelan {

PeObjectTablePlace PeObjectTableOf(const NewHeaderBytes& header, std::int32_t headerOffset) {
  WalkDomain d;
  d.window(0, header);
  const ObjectTablePlace<std::int64_t> place = ObjectTableOf(d);
  // Unsigned: the header offset is below the file size, so this cannot wrap;
  // a table beyond the end reads nothing and leaves the error pending.
  const std::uint32_t tableOffset =
      static_cast<std::uint32_t>(headerOffset) + static_cast<std::uint32_t>(place.Offset);
  return {static_cast<std::uint8_t>(place.Count), static_cast<std::int32_t>(tableOffset),
          static_cast<std::uint32_t>(place.FileAlignment)};
}

PeEntry PeEntryOffset(const NewHeaderBytes& header, const PEObjectTableHandler& objects,
                      std::int32_t fileSize) {
  WalkDomain d;
  d.window(0, header).objects(objects);
  const Place<std::int64_t> entry = PeEntryStep(d);
  const auto offset = static_cast<std::int32_t>(entry.Position);
  // A negative offset is one beyond 2 GiB that wrapped: outside the file too.
  const bool outside = offset < 0 || offset > fileSize;
  return {offset, static_cast<std::int32_t>(entry.Rva),
          outside ? PeEntryFailure::BeyondFile : PeEntryFailure::None};
}

std::int32_t PeEntryPoint(ConsoleState& con, FileState& files, int slot) {
  FileSlot& s = files.Slot(slot);
  TCVLFile& file = s.File;
  const PeObjectTablePlace place = PeObjectTableOf(file.NewHeader, file.HeaderOffset);
  s.ObjectTable.init(place.ObjectCount);
  s.ObjectTable.readTable(file, place.Offset, place.FileAlignment);
  const PeEntry entry = PeEntryOffset(file.NewHeader, s.ObjectTable, file.Size);
  FileMessage(con, files, slot,
              "Entrypoint = " + file.positionText(entry.Offset) +
                  "; RVA = " + file.positionText(entry.Rva));
  s.CurrentRva = entry.Rva;
  if (entry.Failure == PeEntryFailure::BeyondFile) {
    FatalError(con, "PE entrypoint exceeds filesize of " + file.Name);
  }
  return entry.Offset;
}

}  // namespace corvelan
