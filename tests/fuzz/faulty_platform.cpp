/*
 * Forwards file operations to FakePlatform, except that the one call armed through failCall fails
 * without reaching the fake; an armed short read instead trims a byte off a finished read.
 * Successful opens put their path in readers_ and close takes it out, which lets create and rename
 * notice when they hit a path still being read.
 */
#include "fuzz/faulty_platform.h"

namespace corvelan::fuzz {

// Only calls of the armed kind count down: with nth 2 the first two see 2 and 1 and pass, the
// third sees 0 and fails, the next sees -1 and passes.
bool FaultyPlatform::fails(Call call) {
  if (call != faultCall_) return false;
  return faultCountdown_-- == 0;
}

int FaultyPlatform::openRead(const std::string& path, FileId& id, std::int64_t& size) {
  if (fails(Call::OpenRead)) return faultCode_;
  const int code = FakePlatform::openRead(path, id, size);
  if (code == io::Ok) readers_[id] = path;
  return code;
}

int FaultyPlatform::seek(FileId id, std::uint32_t offset) {
  if (fails(Call::Seek)) return faultCode_;
  return FakePlatform::seek(id, offset);
}

int FaultyPlatform::read(FileId id, void* buffer, std::size_t count, std::size_t& got) {
  if (fails(Call::Read)) {
    got = 0;
    return faultCode_;
  }
  const int code = FakePlatform::read(id, buffer, count, got);
  // The order of the tests matters: only reads that delivered bytes use up the countdown, and got
  // cannot wrap below zero.
  if (code == io::Ok && got > 0 && fails(Call::ShortRead)) --got;
  return code;
}

void FaultyPlatform::close(FileId id) {
  readers_.erase(id);
  FakePlatform::close(id);
}

int FaultyPlatform::create(const std::string& path, bool exclusive, FileId& id) {
  if (fails(Call::Create)) return faultCode_;
  const int code = FakePlatform::create(path, exclusive, id);
  if (code != io::Ok) return code;
  ++created[path];
  for (const auto& [reader, readPath] : readers_) {
    if (readPath == path && createdWhileReading.empty()) createdWhileReading = path;
  }
  return code;
}

int FaultyPlatform::write(FileId id, const void* data, std::size_t count) {
  if (fails(Call::Write)) return faultCode_;
  return FakePlatform::write(id, data, count);
}

int FaultyPlatform::rename(const std::string& from, const std::string& to, bool replace) {
  if (fails(Call::Rename)) return faultCode_;
  const int code = FakePlatform::rename(from, to, replace);
  if (code != io::Ok) return code;
  ++created[to];
  for (const auto& [reader, readPath] : readers_) {
    if (readPath == to && createdWhileReading.empty()) createdWhileReading = to;
  }
  return code;
}

int FaultyPlatform::sync(FileId id) {
  if (fails(Call::Sync)) return faultCode_;
  return FakePlatform::sync(id);
}

int FaultyPlatform::writeStdout(const char* data, std::size_t size) {
  // Testing stdoutFailed first stops the countdown once a write has failed, while the flag keeps
  // later writes failing.
  if (!stdoutFailed && fails(Call::WriteStdout)) stdoutFailed = true;
  if (stdoutFailed) return faultCode_;
  return FakePlatform::writeStdout(data, size);
}

std::optional<std::vector<DirEntry>> FaultyPlatform::listDirectory(const std::string& path) {
  if (fails(Call::ListDirectory)) return std::nullopt;
  return FakePlatform::listDirectory(path);
}

}  // namespace corvelan::fuzz
