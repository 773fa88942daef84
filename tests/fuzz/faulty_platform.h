// The fake platform with one injected I/O fault, and a record of what a run
// did to the files, for the promises the fuzz targets check after a run.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "testlib/fake_platform.h"

namespace corvelan::fuzz {

class FaultyPlatform : public testing::FakePlatform {
 public:
  // ShortRead: the read gives one byte less than the file holds there, as
  // when it shrank meanwhile. WriteStdout: that write to standard output and
  // every later one fails, as on a full device.
  enum class Call : std::uint8_t {
    OpenRead,
    Seek,
    Read,
    Create,
    Write,
    ListDirectory,
    Rename,
    ShortRead,
    WriteStdout,
    Sync,
    None
  };

  // The call of this kind numbered `nth` (0 = the first) fails with `code`.
  void failCall(Call call, int nth, int code) {
    faultCall_ = call;
    faultCountdown_ = nth;
    faultCode_ = code;
  }

  // Paths the run created (or emptied with an overwrite, or renamed a file onto).
  std::map<std::string, int> created;
  // Whether a write to standard output failed.
  bool stdoutFailed = false;
  // The first path created or replaced while it was still open for reading, if any.
  std::string createdWhileReading;

  int openRead(const std::string& path, FileId& id, std::int64_t& size) override;
  int seek(FileId id, std::uint32_t offset) override;
  int read(FileId id, void* buffer, std::size_t count, std::size_t& got) override;
  void close(FileId id) override;
  int create(const std::string& path, bool exclusive, FileId& id) override;
  int write(FileId id, const void* data, std::size_t count) override;
  int rename(const std::string& from, const std::string& to, bool replace) override;
  int sync(FileId id) override;
  int writeStdout(const char* data, std::size_t size) override;
  std::optional<std::vector<DirEntry>> listDirectory(const std::string& path) override;

 private:
  // Whether this call is the one that fails.
  bool fails(Call call);

  Call faultCall_ = Call::None;
  int faultCountdown_ = 0;
  int faultCode_ = 0;
  std::map<FileId, std::string> readers_;
};

}  // namespace corvelan::fuzz
