// An output file that is whole or absent under its name: the bytes go to a
// temporary file beside it, which takes the name only once it is complete.
// An old file of the name therefore stays until its replacement is whole,
// and two runs writing one name each leave a whole file.
//
// The steps: open, write, finish (flushed, synced, closed; the file keeps
// its temporary name so that a checker can read checkPath()), then commit
// (renamed over the name) or discard (removed). Nothing here prints: each
// step gives a DOS I/O code for the caller to report.
#pragma once

#include <cstddef>
#include <string>

#include "platform/platform.h"

namespace corvelan {

class StagedFile {
 public:
  StagedFile() = default;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // Creates the temporary file beside `target`, an absolute host path.
  // Without `replace` the commit keeps a file that meanwhile took the name.
  // A target that exists and is not a regular file (a device, a pipe) is
  // written directly, as nothing could be renamed over it; a directory is
  // refused with AccessDenied.
  int open(Platform& system, const std::string& target, bool replace);

  // The first failure is kept: later writes do nothing and give it again.
  int write(const void* data, std::size_t size);

  // Flushes, syncs and closes; the result is the first failure of any step.
  int finish();

  // Where the finished bytes can be read before the commit; empty for a
  // target written directly, whose bytes cannot be read back.
  const std::string& checkPath() const { return temp_; }
  const std::string& target() const { return target_; }
  bool replaces() const { return replace_; }

  // Finishes when not done yet, then renames over the target. On any failure
  // the temporary file is removed; a target that took the name meanwhile
  // (without `replace`) gives AccessDenied and stays as it is.
  int commit();

  // Closes and removes what is not committed; nothing when nothing is.
  void discard();

  // Opened and neither committed nor discarded yet.
  bool pending() const { return system_ != nullptr; }

 private:
  int createTemporary(Platform& system);
  void reset();

  Platform* system_ = nullptr;
  std::string target_;
  std::string temp_;  // empty when written directly
  FileId id_ = -1;
  bool open_ = false;
  bool replace_ = false;
  int error_ = io::Ok;
};

}  // namespace corvelan
