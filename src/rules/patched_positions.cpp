/*
 * Marks, for each input, the signature positions its own relocation table names, and merges the
 * marks of several inputs. ReadPatches opens each slot's file again and turns file offsets into
 * positions counted from its start; AnyPatched combines those bitmaps, leaving out one file on
 * request.
 */
#include "rules/patched_positions.h"

#include <algorithm>

#include "exe/byte_source.h"
#include "exe/relocations.h"

namespace corvelan {

namespace {
PatchedBytes ReadTable(ExeKind kind, ByteSource& source, ByteWindow window) {
  switch (kind) {
    case DosExe:
      return DosPatchedBytes(source, window);
    case NewExe:
      return NePatchedBytes(source, window);
    case PortableExe:
      return PePatchedBytes(source, window);
    case NormalFile:
    case LinearExe:
      break;
  }
  // Kinds without a reader here get an empty result, so none of their positions is marked.
  return {};
}
}  // namespace

std::vector<FilePatches> ReadPatches(Platform& system, FileState& files, std::size_t length) {
  std::vector<FilePatches> all;
  for (int k = 1; k <= files.FileCount; ++k) {
    const FileSlot& slot = files.Slot(k);
    FilePatches patches{std::vector<bool>(length, false), {}};
    PlatformFileSource source(system, slot.File.Name);
    if (source.openResult() != io::Ok) {
      patches.Damage = "the file could not be opened again";
    } else {
      // Clamped before the cast, which would turn a negative start into a huge offset.
      const auto start = static_cast<std::uint64_t>(std::max(slot.StartPosition, 0));
      PatchedBytes read = ReadTable(files.CommonKind, source, {start, length});
      patches.Damage = std::move(read.Damage);
      // Relies on offsets inside the window: with start 0x200, offset 0x205 marks position 5.
      for (const std::uint64_t offset : read.Offsets) patches.Positions[offset - start] = true;
    }
    all.push_back(std::move(patches));
  }
  return all;
}

std::vector<bool> AnyPatched(const std::vector<FilePatches>& patches,
                             std::optional<std::size_t> skip) {
  std::vector<bool> any;
  for (std::size_t k = 0; k < patches.size(); ++k) {
    // An empty `skip` equals no index, so no file is left out.
    if (k == skip) continue;
    const std::vector<bool>& positions = patches[k].Positions;
    if (any.size() < positions.size()) any.resize(positions.size(), false);
    for (std::size_t i = 0; i < positions.size(); ++i) {
      if (positions[i]) any[i] = true;
    }
  }
  return any;
}

}  // namespace corvelan
