/*
 * Puts a text into a uniquely named temporary file that lasts as long as its object.
 */
#include <unistd.h>

#include <cstdlib>

#include "platform/scratch_file.h"

namespace corvelan {

ScratchFile::ScratchFile(std::string_view text, std::string_view suffix) {
  const char* dir = std::getenv("TMPDIR");
  path_ = std::string(dir != nullptr && *dir != 0 ? dir : "/tmp") + "/corvelan-XXXXXX";
  path_ += suffix;
  const int fd = mkstemps(path_.data(), static_cast<int>(suffix.size()));
  if (fd < 0) {
    // An empty path makes ok() false and leaves the destructor nothing to unlink.
    path_.clear();
    return;
  }
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // After a failed write the path stays set, so the partial file is still removed.
  written_ = done == text.size();
  ::close(fd);
}

ScratchFile::~ScratchFile() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

}  // namespace corvelan
