// DOS paths on the host. On POSIX "\" becomes "/", a drive "X:" is dropped
// (there is one drive), and names are found ignoring the case of ASCII
// letters. On Windows the paths are native already and the system ignores case.
// posix_paths.cpp or win32_paths.cpp provides the host's half, chosen by the build.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace corvelan {

// POSIX: separators and drive only: C:\SIG\A.INC -> /SIG/A.INC, C:A.INC -> A.INC.
std::string DosToHostPath(std::string_view dosPath);

// Absolute against the current directory, with "." and ".." resolved.
std::string AbsoluteHostPath(Platform& platform, std::string_view hostPath);

// When the path does not exist as written, each component is looked up again
// ignoring case; components that match nothing stay as written.
std::string ResolveCaseInsensitive(Platform& platform, const std::string& absolutePath);

// All three in order: the host path a DOS path names.
std::string HostPathOf(Platform& platform, std::string_view dosPath);

// The directory holding a file given by its absolute host path: the root keeps
// its separator; empty when the path has no separator.
std::string HostDirectoryOf(std::string_view absolutePath);

// The last component of a host path: the file's own name.
std::string HostFileName(std::string_view path);

// A name inside a directory, with the host's separator between them.
std::string HostChild(std::string_view directory, std::string_view name);

// ASCII letters only: names are byte strings, and no other byte has a case here.
inline char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
bool EqualIgnoringCase(std::string_view a, std::string_view b);

}  // namespace corvelan
