// The /MACRO language: digits skip bytes, letters follow one jump each.
#pragma once

#include <cstdint>

namespace corvelan {

struct Run;

std::int32_t EvaluateMacro(Run& run, int slot, std::int32_t position);

}  // namespace corvelan
