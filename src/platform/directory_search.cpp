/*
 * Finds the files a DOS mask names. The mask is cut after its directory part, that part becomes a
 * host path to list, and the rest is matched against each regular entry. Matches keep the order of
 * the listing.
 */
#include "platform/directory_search.h"

#include <utility>

#include "platform/dos_paths.h"

namespace corvelan {

namespace {
// Glob match of one part; backtracks only to the last "*", so it stays linear
// in practice for the short names a directory holds.
bool MatchesPart(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0;
  std::size_t starAt = std::string_view::npos, resumeAt = 0;
  while (t < text.size()) {
    // Tested before the literal case, or a "*" in the text would use up the pattern's star as an
    // ordinary character.
    if (p < pattern.size() && pattern[p] == '*') {
      starAt = p++;
      resumeAt = t;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || LowerAscii(pattern[p]) == LowerAscii(text[t]))) {
      ++p;
      ++t;
    } else if (starAt != std::string_view::npos) {
      // The last star takes one more character and matching restarts behind it. With "*ab" on
      // "aab", "b" fails at index 1, so "ab" is tried again from there.
      p = starAt + 1;
      t = ++resumeAt;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Only stars can match nothing, so a leftover "?" fails: "a?" does not match "a".
  return p == pattern.size();
}

// Base name and extension, split at the last dot.
std::pair<std::string_view, std::string_view> SplitName(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // So the mask "*" finds "README" but not "A.INC", whose extension would have to be empty.
  if (dot == std::string_view::npos) return {name, {}};
  return {name.substr(0, dot), name.substr(dot + 1)};
}
}  // namespace

std::size_t MaskNameStart(std::string_view mask) {
  const std::size_t last = mask.find_last_of("\\/:");
  return last == std::string_view::npos ? 0 : last + 1;
}

bool MatchesDosMask(std::string_view maskName, std::string_view entryName) {
  const auto [maskBase, maskExtension] = SplitName(maskName);
  const auto [entryBase, entryExtension] = SplitName(entryName);
  return MatchesPart(maskBase, entryBase) && MatchesPart(maskExtension, entryExtension);
}

std::vector<std::string> FindMatchingFiles(Platform& platform, std::string_view mask) {
  const std::size_t nameStart = MaskNameStart(mask);
  const std::string_view maskName = mask.substr(nameStart);
  // The separator stays on the directory part, so that "\*.INC" searches the root and not the
  // current directory.
  const std::string directory = HostPathOf(platform, mask.substr(0, nameStart));
  std::vector<std::string> paths;
  const auto entries = platform.listDirectory(directory);
  if (!entries) return paths;
  for (const DirEntry& entry : *entries) {
    if (entry.Type != EntryType::Regular || entry.Name.empty() || entry.Name.front() == '.') {
      continue;
    }
    if (MatchesDosMask(maskName, entry.Name)) paths.push_back(HostChild(directory, entry.Name));
  }
  return paths;
}

}  // namespace corvelan
