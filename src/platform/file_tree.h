// The regular files at or below a path, depth first in byte order of names.
// Links inside the tree are not followed; a directory is listed only when the
// walk reaches it, so memory grows with the depth, not with the tree.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace corvelan {

class FileTree {
 public:
  FileTree(Platform& platform, std::string root);

  // The next regular file, or nullopt when the walk is done.
  std::optional<std::string> next();

  // Whether the root exists at all (a link given as the root is followed).
  bool rootFound() const { return rootFound_; }
  // Directories that could not be listed, in the order met.
  const std::vector<std::string>& unlisted() const { return unlisted_; }

 private:
  struct Level {
    std::string path;
    std::vector<DirEntry> entries;
    std::size_t index = 0;
  };
  void enter(const std::string& directory);

  Platform& platform_;
  std::optional<std::string> rootFile_;
  bool rootFound_ = false;
  std::vector<Level> levels_;
  std::vector<std::string> unlisted_;
};

}  // namespace corvelan
