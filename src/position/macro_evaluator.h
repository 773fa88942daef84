// The /MACRO language: digits skip bytes, letters follow one jump each.
#pragma once

#include <cstdint>

#include "exe/file_table.h"
#include "support/console.h"
#include "support/settings.h"

namespace corvelan {

std::int32_t EvaluateMacro(ConsoleState& con, FileState& files, const Settings& settings, int slot,
                           std::int32_t position);

}  // namespace corvelan
