// The interactive help system and its key reading.
#pragma once

#include <cstdint>

namespace corvelan {

struct Run;

std::uint8_t WaitForKey(Run& run);
[[noreturn]] void HelpSystem(Run& run);

}  // namespace corvelan
