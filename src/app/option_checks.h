// Checks of the options as a whole and the settings derived from them.
#pragma once

#include <string_view>

namespace corvelan {

struct Run;

void CheckOptions(Run& run);
void SetPasFileName(Run& run, std::string_view path);

}  // namespace corvelan
