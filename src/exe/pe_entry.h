// Entry point of a portable executable through its object table.
#pragma once

#include <cstdint>

#include "exe/file_table.h"
#include "support/console.h"

namespace corvelan {

std::int32_t PeEntryPoint(ConsoleState& con, FileState& files, int slot);

}  // namespace corvelan
