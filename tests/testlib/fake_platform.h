// An in-memory Platform for tests: files and directories, keys, environment,
// and everything written to standard output and standard error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace corvelan::testing {

// The temporary name an output of `target` is written under on this
// platform before it takes its name (the first one a run tries).
std::string StagedPath(const std::string& target);

// One read call as the platform served it.
struct ReadCall {
  std::string path;
  std::uint64_t offset = 0;
  std::size_t count = 0;  // bytes delivered

  bool operator==(const ReadCall&) const = default;
};

class FakePlatform : public Platform {
 public:
  FakePlatform();

  // Set-up. Paths are absolute host paths; parent directories appear by themselves.
  void addFile(const std::string& path, std::vector<std::uint8_t> bytes);
  void addFile(const std::string& path, const std::string& bytes);
  void addDirectory(const std::string& path);
  // A symbolic link to a file: listed as a file, or as Other without following.
  void addLink(const std::string& path);
  // Listing this directory fails.
  void failList(const std::string& path) { listFailures_.insert(path); }
  // Opening this path (for reading or writing) fails with `code`.
  void failOpen(const std::string& path, int code) { openFailures_[path] = code; }
  // Every read of this path fails with `code`.
  void failRead(const std::string& path, int code) { readFailures_[path] = code; }
  // Every write to this path fails with `code`.
  void failWrite(const std::string& path, int code) { writeFailures_[path] = code; }
  void pressKeys(const std::vector<KeyPress>& keys);
  void pressKeys(const std::string& characters);
  void interruptAfterCalls(int calls) { breakCountdown_ = calls; }
  // Standard output takes this many more bytes, then every write fails with `code`.
  void failStdoutAfter(std::size_t bytes, int code) {
    stdoutRoom_ = bytes;
    stdoutFailure_ = code;
  }

  bool terminal = true;
  bool errTerminal = false;
  bool errSameAsOut = true;
  std::string cwd = "/work";
  std::string program = "/opt/corvelan/bin/corvelan";
  std::int64_t free = 1 << 30;
  std::size_t nameMax = 255;
  std::string freeSpaceAsked;  // the directory of the last freeSpace call
  std::map<std::string, std::string> env;
  std::int64_t now = 1767225600;  // 2026-01-01 00:00 UTC
  bool slashStartsPath = true;

  // Results.
  std::string out;              // every byte written to standard output
  std::string err;              // every byte written to standard error
  std::vector<ReadCall> reads;  // every read of a file, in order
  bool exists(const std::string& path) const { return files_.count(path) != 0; }
  const std::vector<std::uint8_t>& file(const std::string& path) const { return files_.at(path); }
  std::string fileText(const std::string& path) const;
  int openHandles() const { return static_cast<int>(handles_.size()); }

  // Platform.
  int writeStdout(const char* data, std::size_t size) override;
  int writeStderr(const char* data, std::size_t size) override {
    err.append(data, size);
    return io::Ok;
  }
  bool stdoutIsTerminal() override { return terminal; }
  bool stderrIsTerminal() override { return errTerminal; }
  bool stderrIsStdout() override { return errSameAsOut; }
  std::optional<std::string> environment(const std::string& name) override;
  std::int64_t currentTime() override {
    checkBreak();
    return now;
  }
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
  bool sameFile(const std::string& a, const std::string& b) override {
    return a == b && (files_.count(a) || directories_.count(a));
  }
  std::optional<std::vector<DirEntry>> listDirectory(const std::string& path) override {
    return list(path, EntryType::Regular);
  }
  std::optional<std::vector<DirEntry>> listDirectoryNoFollow(const std::string& path) override {
    return list(path, EntryType::Other);
  }
  std::string currentDirectory() override { return cwd; }
  std::string programPath() override { return program; }
  std::uint32_t processId() override { return 4242; }
  std::size_t nameLimit(const std::string&) override {
    checkBreak();
    return nameMax;
  }
  std::int64_t freeSpace(const std::string& directory) override {
    freeSpaceAsked = directory;
    return free;
  }
  bool slashMayStartPath() override { return slashStartsPath; }
  void checkBreak() override;
  void holdBreak(bool held) override { breakHeld_ = held; }

 private:
  struct Handle {
    std::string path;
    std::uint64_t position = 0;
    bool writable = false;
  };
  void addParents(const std::string& path);
  std::optional<std::vector<DirEntry>> list(const std::string& path, EntryType linkType);

  std::map<std::string, std::vector<std::uint8_t>> files_;
  std::set<std::string> directories_;
  std::set<std::string> links_;
  std::set<std::string> listFailures_;
  std::map<std::string, int> openFailures_;
  std::map<std::string, int> readFailures_;
  std::map<std::string, int> writeFailures_;
  std::map<FileId, Handle> handles_;
  FileId nextId_ = 3;
  std::deque<KeyPress> keys_;
  int breakCountdown_ = -1;
  std::size_t stdoutRoom_ = SIZE_MAX;
  int stdoutFailure_ = io::Ok;
  bool breakHeld_ = false;
};

}  // namespace corvelan::testing
