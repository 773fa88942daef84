// Host paths on Windows: drives, "\" separators and names that the file
// system finds in any case, as the user types them.
#include <windows.h>

#include "platform/dos_paths.h"
#include "platform/win32_text.h"

namespace corvelan {

namespace {
bool IsSeparator(char c) { return c == '\\' || c == '/'; }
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

std::string ResolveCaseInsensitive(Platform&, const std::string& absolutePath) {
  return absolutePath;
}

std::string HostDirectoryOf(std::string_view absolutePath) {
  const std::size_t separator = absolutePath.find_last_of("\\/");
  if (separator == std::string_view::npos) return {};
  // "C:\A.INC" lies in the root "C:\", which keeps its separator.
  const bool root = separator == 0 || (separator == 2 && absolutePath[1] == ':');
  return std::string(absolutePath.substr(0, root ? separator + 1 : separator));
}

std::string HostChild(std::string_view directory, std::string_view name) {
  std::string path(directory);
  if (!path.empty() && !IsSeparator(path.back()) && path.back() != ':') path += '\\';
  path += name;
  return path;
}

}  // namespace corvelan
