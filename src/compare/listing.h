// Console output of compared positions: listing lines, difference lines, /BIN bytes.
#pragma once

#include <cstdint>

namespace corvelan {

struct Run;

void ListEqualByte(Run& run, std::uint8_t byte, std::int32_t position);
void ListDifference(Run& run, std::int32_t position);

}  // namespace corvelan
