// The condition of a YARA rule that finds, from the scanned file's own
// bytes, the start position Corvelan computed for a file of the family, and
// asks for the signature there.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "rules/start_recipe.h"

namespace corvelan {

// Each lookup in a PE object table (the entry point, every RVA jump) is a
// loop with a loop inside it, and YARA nests at most four: so three lookups.
inline constexpr std::size_t YaraObjectTableLookupLimit = 3;
std::size_t ObjectTableLookups(const StartRecipe& recipe);

// One step of the computation per line, bound with "for any x in (expr)"
// while YARA's loop nesting allows, written out where it is used after that.
std::string YaraCondition(const StartRecipe& recipe, std::int32_t frontTrim,
                          std::string_view stringName = "$sig");

}  // namespace corvelan
