#include "outputs/staged_file.h"

#include <algorithm>

#include "platform/dos_paths.h"

namespace corvelan {

namespace {
// Tries at names left behind by a killed run of the same process number.
constexpr int TemporaryNameTries = 100;
// The temporary name begins with a dot, so that no file mask takes it as an
// input, and keeps as much of the target's name as fits, so that a file
// left behind by a killed run says what it was.
constexpr std::string_view TemporaryPrefix = ".";
constexpr std::string_view TemporarySuffix = ".tmp";

std::string TemporaryName(std::string_view base, std::uint32_t process, int attempt,
                          std::size_t limit) {
  const std::string tail =
      "." + std::to_string(process) + "-" + std::to_string(attempt) + std::string(TemporarySuffix);
  const std::size_t room = limit > TemporaryPrefix.size() + tail.size()
                               ? limit - TemporaryPrefix.size() - tail.size()
                               : 0;
  return std::string(TemporaryPrefix) + std::string(base.substr(0, room)) + tail;
}
}  // namespace

int StagedFile::open(Platform& system, const std::string& target, bool replace) {
  discard();
  target_ = target;
  replace_ = replace;
  error_ = io::Ok;
  const auto type = system.entryType(target);
  if (type == EntryType::Directory) return io::AccessDenied;
  // A device such as /dev/null takes the bytes as they come.
  const int code =
      type == EntryType::Other ? system.create(target, false, id_) : createTemporary(system);
  if (code != io::Ok) return code;
  system_ = &system;
  open_ = true;
  return io::Ok;
}

int StagedFile::createTemporary(Platform& system) {
  const std::string directory = HostDirectoryOf(target_);
  const std::string base = HostFileName(target_);
  const std::size_t limit = system.nameLimit(directory.empty() ? "." : directory);
  const std::uint32_t process = system.processId();
  for (int attempt = 0;; ++attempt) {
    const std::string name = HostChild(directory, TemporaryName(base, process, attempt, limit));
    const int code = system.create(name, true, id_);
    if (code == io::Ok) {
      temp_ = name;
      return code;
    }
    // Only a name that is taken is worth another try.
    if (attempt + 1 == TemporaryNameTries || !system.entryType(name)) return code;
  }
}

int StagedFile::write(const void* data, std::size_t size) {
  if (error_ == io::Ok && open_) error_ = system_->write(id_, data, size);
  return error_;
}

int StagedFile::finish() {
  if (!open_) return error_;
  if (error_ == io::Ok) error_ = system_->sync(id_);
  open_ = false;
  system_->close(id_);
  return error_;
}

int StagedFile::commit() {
  if (!pending()) return error_;
  int code = finish();
  if (code == io::Ok && !temp_.empty()) code = system_->rename(temp_, target_, replace_);
  if (code != io::Ok) {
    discard();
    return code;
  }
  reset();
  return io::Ok;
}

void StagedFile::discard() {
  if (!pending()) return;
  if (open_) system_->close(id_);
  open_ = false;
  if (!temp_.empty()) system_->remove(temp_);
  reset();
}

void StagedFile::reset() {
  system_ = nullptr;
  temp_.clear();
  id_ = -1;
}

}  // namespace corvelan
