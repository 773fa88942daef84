// Banner, command-line echo and the interactive help system.
#pragma once

#include <cstdint>

namespace corvelan {

struct Run;

void ShowBanner(Run& run);
void EchoCommandLine(Run& run);
void OptionHelpLine(Run& run, int id);
std::uint8_t WaitForKey(Run& run);
[[noreturn]] void HelpSystem(Run& run);

}  // namespace corvelan
