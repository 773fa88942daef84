// The program: RunProgram is everything main does, so that tests can run a
// whole invocation in-process against a fake platform.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

namespace corvelan {

struct Run;

// The phases in their fixed order; ends by throwing RunHalt.
[[noreturn]] void RunSequence(Run& run);

// Runs one invocation with the raw command-line words and returns the exit code.
int RunProgram(Platform& platform, std::vector<std::string> words);
// The same in a context made by the caller, who may look at it afterwards.
int RunProgram(Run& run);

}  // namespace corvelan
