// Host paths on Windows: drives, "\" separators and names that the file
// system finds in any case, as the user types them.
#include <windows.h>

#include "platform/dos_paths.h"
#include "platform/win32_text.h"

namespace corvelan {

namespace {
bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// "C:\", "\\server\share\" or "\": the part of an absolute path that names no entry.
std::size_t RootLength(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':') return path.size() >= 3 && IsSeparator(path[2]) ? 3 : 2;
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    std::size_t end = path.find_first_of("\\/", 2);  // after the server
    if (end != std::string_view::npos) end = path.find_first_of("\\/", end + 1);  // the share
    return end == std::string_view::npos ? path.size() : end + 1;
  }
  return !path.empty() && IsSeparator(path[0]) ? 1 : 0;
}
}  // namespace

std::string DosToHostPath(std::string_view dosPath) { return std::string(dosPath); }

std::string AbsoluteHostPath(Platform& platform, std::string_view hostPath) {
  if (hostPath.empty()) return platform.currentDirectory();
  // The system resolves ".", "..", "/" and a drive's own current directory ("D:X.EXE").
  const std::wstring wide = WideFromUtf8(hostPath);
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return std::string(hostPath);
    if (length < full.size()) {
      full.resize(length);
      return Utf8FromWide(full);
    }
    full.resize(length);
  }
}

// The file system finds a name in any case; each component is asked for its
// stored name so that messages show the files as they are written on disk.
std::string ResolveCaseInsensitive(Platform&, const std::string& absolutePath) {
  const std::size_t rootEnd = RootLength(absolutePath);
  std::string resolved = absolutePath.substr(0, rootEnd);
  if (resolved.size() >= 2 && resolved[1] == ':' && resolved[0] >= 'a' && resolved[0] <= 'z') {
    resolved[0] = static_cast<char>(resolved[0] - 32);
  }
  std::size_t start = rootEnd;
  while (start < absolutePath.size()) {
    std::size_t end = absolutePath.find_first_of("\\/", start);
    if (end == std::string::npos) end = absolutePath.size();
    const std::string part = absolutePath.substr(start, end - start);
    std::string stored = part;
    WIN32_FIND_DATAW found{};
    // A wildcard would make the search pick some other entry.
    if (!part.empty() && part.find_first_of("*?") == std::string::npos) {
      const HANDLE search = FindFirstFileW(WideFromUtf8(resolved + part).c_str(), &found);
      if (search != INVALID_HANDLE_VALUE) {
        stored = Utf8FromWide(found.cFileName);
        FindClose(search);
      }
    }
    resolved += stored;
    if (end < absolutePath.size()) resolved += absolutePath[end];
    start = end + 1;
  }
  return resolved;
}

std::string HostDirectoryOf(std::string_view absolutePath) {
  const std::size_t separator = absolutePath.find_last_of("\\/");
  if (separator == std::string_view::npos) return {};
  // "C:\A.INC" lies in the root "C:\", which keeps its separator.
  const std::size_t root = RootLength(absolutePath);
  return std::string(absolutePath.substr(0, separator < root ? root : separator));
}

std::string HostFileName(std::string_view path) {
  return std::string(path.substr(path.find_last_of("\\/:") + 1));
}

std::string HostChild(std::string_view directory, std::string_view name) {
  std::string path(directory);
  if (!path.empty() && !IsSeparator(path.back()) && path.back() != ':') path += '\\';
  path += name;
  return path;
}

}  // namespace corvelan
