// Console output of compared positions: listing lines, difference lines, /BIN bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "exe/file_table.h"
#include "support/console.h"
#include "support/settings.h"

namespace corvelan {

// Listing lines for a run of consecutive positions:
// `count` equal positions from `position` whose bytes are `bytes`, or
// `count` unequal positions whose bytes stand in every file's buffer from
// data index `index` (0-based) on.
void ListEqualRun(ConsoleState& con, const Settings& settings, const std::uint8_t* bytes,
                  std::int32_t position, std::size_t count);
void ListDifferenceRun(ConsoleState& con, FileState& files, const Settings& settings,
                       std::size_t index, std::int32_t position, std::size_t count);

}  // namespace corvelan
