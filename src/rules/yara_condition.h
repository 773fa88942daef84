// The condition of a YARA rule that finds, from the scanned file's own
// bytes, the start position Corvelan computed for a file of the family, and
// asks for the signature there.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "rules/start_recipe.h"

namespace corvelan {

// One step of the computation per line, each bound once with
// "for any x in (expr)", so the text grows linearly with the macro.
std::string YaraCondition(const StartRecipe& recipe, std::int32_t frontTrim,
                          std::string_view stringName = "$sig");

}  // namespace corvelan
