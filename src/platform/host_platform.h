// The platform of the system this build is for: the POSIX or the Win32 one,
// chosen by the build, so that main needs no system header.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace corvelan {

std::unique_ptr<Platform> MakeHostPlatform(int argc, char** argv);

// The command-line words after the program name, as the system splits them.
std::vector<std::string> HostCommandLine(int argc, char** argv);

}  // namespace corvelan
