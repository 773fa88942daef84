// Host paths on POSIX: one root, "/" separators, names that keep their case.
#include <vector>

#include "platform/dos_paths.h"

namespace corvelan {

namespace {
// Empty pieces are dropped, so "//a/" gives just "a".
std::vector<std::string> Components(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    const std::size_t next = path.find('/', i);
    const std::size_t end = next == std::string_view::npos ? path.size() : next;
    if (end > i) parts.emplace_back(path.substr(i, end - i));
    i = end + 1;
  }
  return parts;
}
}  // namespace

std::string DosToHostPath(std::string_view dosPath) {
  // Whatever character stands before the colon is dropped with it; "C:A.INC" thus becomes relative
  // to the current directory.
  if (dosPath.size() >= 2 && dosPath[1] == ':') dosPath.remove_prefix(2);
  std::string host(dosPath);
  for (char& c : host) {
    if (c == '\\') c = '/';
  }
  return host;
}

std::string AbsoluteHostPath(Platform& platform, std::string_view hostPath) {
  std::string joined;
  if (hostPath.empty() || hostPath.front() != '/') {
    joined = platform.currentDirectory();
    joined += '/';
  }
  joined += hostPath;
  std::vector<std::string> kept;
  for (std::string& part : Components(joined)) {
    if (part == ".") continue;
    if (part == "..") {
      // At the root ".." has nothing to remove and is ignored: "/../a" gives "/a".
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(std::move(part));
  }
  std::string result;
  for (const std::string& part : kept) result += "/" + part;
  // When all parts cancel out, as in "/a/..", the root is left.
  return result.empty() ? "/" : result;
}

std::string ResolveCaseInsensitive(Platform& platform, const std::string& absolutePath) {
  // An exact spelling wins over names that differ only in case, and needs no listing.
  if (platform.entryType(absolutePath)) return absolutePath;
  std::string resolved;
  bool lost = false;  // once a component matches nothing, the rest stays as written
  for (const std::string& part : Components(absolutePath)) {
    const std::string directory = resolved.empty() ? "/" : resolved;
    std::string chosen = part;
    if (!lost && !platform.entryType(resolved + "/" + part)) {
      // Set first and cleared only by a match, so a directory that cannot be listed also counts as
      // lost.
      lost = true;
      if (const auto entries = platform.listDirectory(directory)) {
        for (const DirEntry& entry : *entries) {
          // The first match in the listing's byte order wins: for "A.INC", "A.inc" is taken before
          // "a.inc".
          if (EqualIgnoringCase(entry.Name, part)) {
            chosen = entry.Name;
            lost = false;
            break;
          }
        }
      }
    }
    resolved += "/" + chosen;
  }
  return resolved.empty() ? "/" : resolved;
}

std::string HostDirectoryOf(std::string_view absolutePath) {
  const std::size_t slash = absolutePath.rfind('/');
  if (slash == std::string_view::npos) return {};
  // The root's slash is kept: "/a" gives "/", while "/a/b" gives "/a".
  return std::string(absolutePath.substr(0, slash == 0 ? 1 : slash));
}

std::string HostFileName(std::string_view path) {
  // Without a slash, npos + 1 wraps to 0 and the whole path is the name.
  return std::string(path.substr(path.rfind('/') + 1));
}

std::string HostChild(std::string_view directory, std::string_view name) {
  std::string path(directory);
  // No second slash is added after the root, and an empty directory leaves the bare name.
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

}  // namespace corvelan
