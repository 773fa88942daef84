// The Platform on Linux and other POSIX hosts.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace corvelan {

class PosixPlatform final : public Platform {
 public:
  // Takes SIGINT, SIGTERM and SIGHUP as Ctrl-Break; ignores SIGPIPE and
  // SIGXFSZ, so that a closed pipe or a file-size limit fails the write.
  explicit PosixPlatform(std::string argv0);

  int writeStdout(const char* data, std::size_t size) override;
  int writeStderr(const char* data, std::size_t size) override;
  bool stdoutIsTerminal() override;
  bool stderrIsTerminal() override;
  bool stderrIsStdout() override;
  std::optional<std::string> environment(const std::string& name) override;
  std::int64_t currentTime() override;
  KeyPress waitForKey() override;

  int openRead(const std::string& path, FileId& id, std::int64_t& size) override;
  int seek(FileId id, std::uint32_t offset) override;
  int read(FileId id, void* buffer, std::size_t count, std::size_t& got) override;
  void close(FileId id) override;
  int create(const std::string& path, bool exclusive, FileId& id) override;
  int write(FileId id, const void* data, std::size_t count) override;
  int sync(FileId id) override;
  int remove(const std::string& path) override;
  int rename(const std::string& from, const std::string& to, bool replace) override;

  std::optional<EntryType> entryType(const std::string& path) override;
  bool sameFile(const std::string& a, const std::string& b) override;
  std::optional<std::vector<DirEntry>> listDirectory(const std::string& path) override;
  std::optional<std::vector<DirEntry>> listDirectoryNoFollow(const std::string& path) override;
  std::string currentDirectory() override;
  std::string programPath() override;
  std::uint32_t processId() override;
  std::size_t nameLimit(const std::string& directory) override;
  std::int64_t freeSpace(const std::string& directory) override;
  bool slashMayStartPath() override { return true; }

  void checkBreak() override;
  void holdBreak(bool held) override { breakHeld_ = held; }

 private:
  // Regular input files are read in large pieces behind the program's small
  // reads (the header and table readers ask for a few bytes at a time), which
  // saves most of the system calls; positions are kept here and reads use
  // pread. Reads as large as a piece bypass it.
  struct ReadAhead {
    // Not zeroed: only what a read put there is handed on, and a small file
    // touches only the pages it fills.
    std::unique_ptr<char[]> data;
    std::uint64_t start = 0;  // file offset of data[0]
    std::size_t length = 0;   // valid bytes in data
    std::uint64_t position = 0;
  };
  int readAhead(FileId id, ReadAhead& ahead, char* out, std::size_t count, std::size_t& got);

  std::string argv0_;
  std::map<FileId, ReadAhead> readAhead_;
  bool breakHeld_ = false;
};

}  // namespace corvelan
