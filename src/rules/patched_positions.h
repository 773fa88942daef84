// Positions of the signature that the loader patches when it relocates a
// file: a copy loaded or linked elsewhere differs there, however well the
// samples at hand agree, so the rules leave them open.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "exe/file_table.h"
#include "platform/platform.h"

namespace corvelan {

struct FilePatches {
  // Position i from the file's start position is patched.
  std::vector<bool> Positions;
  // Why the file's relocation table was ignored; empty when it was read.
  std::string Damage;
};

// For slots 1 to FileCount (index k - 1), the first `length` positions of the
// walk, from each file's own relocation table as its kind defines it.
std::vector<FilePatches> ReadPatches(Platform& system, FileState& files, std::size_t length);

// The positions patched in any file but `skip`.
std::vector<bool> AnyPatched(const std::vector<FilePatches>& patches,
                             std::optional<std::size_t> skip = std::nullopt);

}  // namespace corvelan
