// The file offsets a loader patches when it relocates an image: the DOS EXE
// relocation table, the PE base relocations and the NE segment relocation
// records. Readers never print: a damaged table comes back as a reason.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "exe/byte_source.h"

namespace corvelan {

// The file offsets [First, First + Count) a caller asks about.
struct ByteWindow {
  std::uint64_t First = 0;
  std::uint64_t Count = 0;
};

struct PatchedBytes {
  // Offsets inside the window that the loader patches, ascending, each once.
  std::vector<std::uint64_t> Offsets;
  // Why the table was ignored (then Offsets is empty), or empty.
  std::string Damage;
};

PatchedBytes DosPatchedBytes(ByteSource& file, ByteWindow window);
PatchedBytes PePatchedBytes(ByteSource& file, ByteWindow window);
PatchedBytes NePatchedBytes(ByteSource& file, ByteWindow window);

}  // namespace corvelan
