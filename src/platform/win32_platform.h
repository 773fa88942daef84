// The Platform on Windows, through the Win32 API. Kept free of <windows.h>:
// handles are held as void*.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/console_stream.h"

namespace corvelan {

class Win32Platform final : public Platform {
 public:
  // Installs the console control handler (Ctrl-C, Ctrl-Break, and the
  // closing of the console, logoff and shutdown as a break); in the dos dialect sets the
  // console's output code page to 437 until destruction.
  Win32Platform();
  ~Win32Platform() override;
  Win32Platform(const Win32Platform&) = delete;
  Win32Platform& operator=(const Win32Platform&) = delete;

  int writeStdout(const char* data, std::size_t size) override;
  int writeStderr(const char* data, std::size_t size) override;
  bool stdoutIsTerminal() override { return stdout_.console; }
  bool stderrIsTerminal() override { return stderr_.console; }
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
  bool slashMayStartPath() override { return false; }

  void checkBreak() override;
  void holdBreak(bool held) override { breakHeld_ = held; }

 private:
  struct Output {
    void* handle = nullptr;
    bool console = false;
    std::string pending;  // the start of a UTF-8 sequence that the next write completes
  };
  int writeTo(Output& output, const char* data, std::size_t size);

  struct OpenFile {
    void* handle = nullptr;
    bool disk = false;  // positioned reads; other files are read in sequence
    std::uint64_t position = 0;
  };
  OpenFile* find(FileId id);
  FileId keep(void* handle, bool disk);

  ConsoleDialect dialect_;
  Output stdout_;
  Output stderr_;
  unsigned savedOutputCodePage_ = 0;  // 0: the code page was left alone
  std::map<FileId, OpenFile> files_;
  FileId nextId_ = 5;  // after the five handles DOS opens for every program
  bool breakHeld_ = false;
};

}  // namespace corvelan
