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

// How a PE condition finds the entry and maps RVAs: through YARA's pe module
// (short, the way rule sets read), or through the object table from the
// header words themselves, as the loader does (exact also where the module
// reads a file otherwise, such as an unaligned raw pointer).
enum class PeReading { Module, Headers };

// Whether the condition of `recipe` differs with PeReading: a PE start
// counted from the entry point.
bool UsesPeReading(const StartRecipe& recipe);

// One step of the computation per line, bound with "for any x in (expr)"
// while YARA's loop nesting allows, written out where it is used after that.
std::string YaraCondition(const StartRecipe& recipe, std::int32_t frontTrim,
                          std::string_view stringName = "$sig",
                          PeReading reading = PeReading::Headers);

}  // namespace corvelan
