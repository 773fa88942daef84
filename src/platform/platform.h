// The one interface between Corvelan and the operating system. The core talks
// to the host only through this class; src/platform/posix_platform.cpp is the
// real implementation and tests/testlib/fake_platform keeps everything in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvelan {

// I/O results use the DOS numbering the program reports (0 = success).
namespace io {
inline constexpr int Ok = 0;
inline constexpr int FileNotFound = 2;
inline constexpr int PathNotFound = 3;
inline constexpr int TooManyOpenFiles = 4;
inline constexpr int AccessDenied = 5;
inline constexpr int InvalidHandle = 6;
inline constexpr int DiskReadError = 100;
inline constexpr int DiskWriteError = 101;
inline constexpr int WriteProtected = 150;
}  // namespace io

using FileId = int;

enum class EntryType { Regular, Directory, Other };

struct DirEntry {
  std::string Name;
  EntryType Type = EntryType::Other;
};

struct KeyPress {
  std::uint8_t CharCode = 0;
  std::uint8_t ScanCode = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // Console. Bytes go out unchanged; the dialect conversion is done above.
  // The result is the DOS code of the first failure (a full device, a closed
  // descriptor); a reader that takes nothing more once the run is ending
  // loses the rest.
  virtual int writeStdout(const char* data, std::size_t size) = 0;
  // For messages that must stay out of a byte stream sent to standard output.
  virtual int writeStderr(const char* data, std::size_t size) = 0;
  virtual bool stdoutIsTerminal() = 0;
  virtual bool stderrIsTerminal() = 0;
  // Whether standard error writes where standard output does (2>&1, one
  // terminal); true when it cannot be told.
  virtual bool stderrIsStdout() = 0;
  virtual std::optional<std::string> environment(const std::string& name) = 0;
  // Seconds since 1970-01-01 00:00 UTC, for the date a rule is made on.
  virtual std::int64_t currentTime() = 0;
  // Blocks for one key; an extended key arrives with CharCode 0.
  virtual KeyPress waitForKey() = 0;

  // Files. Paths are host paths. Results are DOS I/O codes.
  // Regular files only, without waiting: a directory, pipe or device is AccessDenied.
  virtual int openRead(const std::string& path, FileId& id, std::int64_t& size) = 0;
  // `offset` is the unsigned 32-bit view of the program's signed position.
  virtual int seek(FileId id, std::uint32_t offset) = 0;
  virtual int read(FileId id, void* buffer, std::size_t count, std::size_t& got) = 0;
  virtual void close(FileId id) = 0;
  // exclusive: fail with AccessDenied when the file already exists.
  virtual int create(const std::string& path, bool exclusive, FileId& id) = 0;
  virtual int write(FileId id, const void* data, std::size_t count) = 0;
  // Has the system put what was written to the file on its device, where it
  // offers that; a file whose bytes stay in memory may vanish in a crash
  // after it was renamed into place.
  virtual int sync(FileId id) = 0;
  virtual int remove(const std::string& path) = 0;
  // Gives the file `from` the name `to` in one step, so that `to` is never
  // missing or half written. Without `replace` an existing `to` is kept and
  // the result is AccessDenied.
  virtual int rename(const std::string& from, const std::string& to, bool replace) = 0;

  // Directories and paths.
  virtual std::optional<EntryType> entryType(const std::string& path) = 0;
  // Whether both paths name one existing file (also through links).
  virtual bool sameFile(const std::string& a, const std::string& b) = 0;
  // Entries in byte order of their names; nullopt when the directory cannot be read.
  virtual std::optional<std::vector<DirEntry>> listDirectory(const std::string& path) = 0;
  // The same with each entry taken as it is: a symbolic link (or other reparse
  // point) is Other whatever it points to, so that a walk stays inside its tree.
  virtual std::optional<std::vector<DirEntry>> listDirectoryNoFollow(const std::string& path) = 0;
  virtual std::string currentDirectory() = 0;
  virtual std::string programPath() = 0;
  // Sets apart the temporary files of concurrent runs.
  virtual std::uint32_t processId() = 0;
  // The longest name of one directory entry the directory's file system takes.
  virtual std::size_t nameLimit(const std::string& directory) = 0;
  // Free bytes for the user in the directory's file system; -1 on error.
  virtual std::int64_t freeSpace(const std::string& directory) = 0;
  // Whether a command-line word such as "/data/a.exe" may be an absolute path
  // rather than a switch; false where "/" only ever starts a switch.
  virtual bool slashMayStartPath() = 0;

  // Ends the run with exit code 255 when Ctrl-Break has arrived (on POSIX
  // hosts SIGINT, SIGTERM or SIGHUP). Every other call of this interface
  // makes this check first, except writeStdout, writeStderr, close and
  // remove, so that an ending run can still flush its output and clean up
  // its files.
  virtual void checkBreak() = 0;
  // While held, a break waits instead of ending the run, so that the exit
  // handler always finishes closing and deleting files.
  virtual void holdBreak(bool held) = 0;
};

// Holds a break for as long as it lives: a step that must not be cut in the
// middle (the exit handler, putting a set of files in place).
class BreakHold {
 public:
  explicit BreakHold(Platform& platform) : platform_(platform) { platform_.holdBreak(true); }
  ~BreakHold() { platform_.holdBreak(false); }
  BreakHold(const BreakHold&) = delete;
  BreakHold& operator=(const BreakHold&) = delete;

 private:
  Platform& platform_;
};

}  // namespace corvelan
