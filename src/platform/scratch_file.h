// A file of the real host's own, holding some bytes for the time a library
// that reads only named files (libclamav's databases) needs them; removed
// when it goes. Not part of Platform: the files a run reads and writes stay
// behind that interface, this one belongs to no run.
#pragma once

#include <string>
#include <string_view>

namespace corvelan {

class ScratchFile {
 public:
  // A new file in the host's temporary folder whose name ends in `suffix`.
  ScratchFile(std::string_view text, std::string_view suffix);
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  // Whether the file holds the whole text.
  bool ok() const { return !path_.empty() && written_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool written_ = false;
};

}  // namespace corvelan
