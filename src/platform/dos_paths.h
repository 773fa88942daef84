// DOS paths on the host: "\" becomes "/", a drive "X:" is dropped (there is one
// drive), and names are found ignoring the case of ASCII letters.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace corvelan {

// Separators and drive only: C:\SIG\A.INC -> /SIG/A.INC, C:A.INC -> A.INC.
std::string DosToHostPath(std::string_view dosPath);

// Absolute against the current directory, with "." and ".." resolved.
std::string AbsoluteHostPath(Platform& platform, std::string_view hostPath);

// When the path does not exist as written, each component is looked up again
// ignoring case; components that match nothing stay as written.
std::string ResolveCaseInsensitive(Platform& platform, const std::string& absolutePath);

// All three in order: the host path a DOS path names.
std::string HostPathOf(Platform& platform, std::string_view dosPath);

bool EqualIgnoringCase(std::string_view a, std::string_view b);

}  // namespace corvelan
