// Console output of compared positions: listing lines, difference lines, /BIN bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvelan {

struct Run;

// Listing lines for a run of consecutive positions:
// `count` equal positions from `position` whose bytes are `bytes`, or
// `count` unequal positions whose bytes stand in every file's buffer from
// data index `index` (0-based) on.
void ListEqualRun(Run& run, const std::uint8_t* bytes, std::int32_t position, std::size_t count);
void ListDifferenceRun(Run& run, std::size_t index, std::int32_t position, std::size_t count);

}  // namespace corvelan
