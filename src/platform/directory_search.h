// DOS file masks searched on the host: base name and extension are matched
// separately, ignoring case, with "*" for any run of characters and "?" for
// exactly one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace corvelan {

// Index of the first character after the directory part, which ends at the
// last "\", "/" or ":"; 0 when the mask has no directory part.
std::size_t MaskNameStart(std::string_view mask);

// Whether an entry name matches the name part of a mask. An entry or mask
// without a dot has an empty extension.
bool MatchesDosMask(std::string_view maskName, std::string_view entryName);

// Absolute host paths, in real case, of the regular files in the mask's
// directory whose names match, in byte order of the names. Names beginning
// with "." are skipped. A directory that cannot be read gives no match.
std::vector<std::string> FindMatchingFiles(Platform& platform, std::string_view mask);

}  // namespace corvelan
