/*
 * Walks a tree with a stack of directory listings instead of recursion. next() takes entries from
 * the deepest level, enters directories as it meets them and drops a level once it is used up.
 */
#include "platform/file_tree.h"

#include <utility>

#include "platform/dos_paths.h"

namespace corvelan {

FileTree::FileTree(Platform& platform, std::string root) : platform_(platform) {
  const std::optional<EntryType> type = platform_.entryType(root);
  rootFound_ = type.has_value();
  // A root of type Other sets rootFound_ but yields no file.
  if (type == EntryType::Regular) rootFile_ = std::move(root);
  if (type == EntryType::Directory) enter(root);
}

void FileTree::enter(const std::string& directory) {
  std::optional<std::vector<DirEntry>> entries = platform_.listDirectoryNoFollow(directory);
  if (!entries) {
    unlisted_.push_back(directory);
    return;
  }
  levels_.push_back({directory, std::move(*entries)});
}

std::optional<std::string> FileTree::next() {
  if (rootFile_) return std::exchange(rootFile_, std::nullopt);
  while (!levels_.empty()) {
    Level& level = levels_.back();
    if (level.index == level.entries.size()) {
      levels_.pop_back();
      continue;
    }
    // The index moves on before a directory is entered, so the walk later resumes behind it.
    const DirEntry& entry = level.entries[level.index++];
    std::string path = HostChild(level.path, entry.Name);
    if (entry.Type == EntryType::Regular) return path;
    // May reallocate levels_, so `level` is not used after this.
    if (entry.Type == EntryType::Directory) enter(path);
  }
  return std::nullopt;
}

}  // namespace corvelan
