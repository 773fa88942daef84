// Entry point of a portable executable through its object table.
#pragma once

#include <cstdint>

namespace corvelan {

struct Run;

std::int32_t PeEntryPoint(Run& run, int slot);

}  // namespace corvelan
