#include "platform/posix_platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/dos_paths.h"
#include "platform/host_platform.h"
#include "support/cp437.h"
#include "support/halt.h"

namespace corvelan {

namespace {
volatile sig_atomic_t breakRequested = 0;
// Set when a break has ended the run: what is written from then on must not
// wait for a reader that has stopped.
bool breakTaken = false;

void OnInterrupt(int) { breakRequested = 1; }

int DosCode(int error, int fallback) {
  switch (error) {
    case ENOENT:
      return io::FileNotFound;
    case ENOTDIR:
      return io::PathNotFound;
    case EMFILE:
    case ENFILE:
      return io::TooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
      return io::AccessDenied;
    case EBADF:
      return io::InvalidHandle;
    case EROFS:
      return io::WriteProtected;
    default:
      return fallback;
  }
}

std::optional<EntryType> TypeOf(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return EntryType::Regular;
  if (S_ISDIR(st.st_mode)) return EntryType::Directory;
  return EntryType::Other;
}

// Entries in byte order of their names, typed as `stat` (links followed) or
// `lstat` types them. The directory itself gives the type of most entries;
// the system is asked only about a link to follow or a type it leaves open,
// so a large directory costs no call per entry.
std::optional<std::vector<DirEntry>> ListDirectory(const std::string& path, bool followLinks) {
  DIR* dir = ::opendir(path.empty() ? "." : path.c_str());
  if (dir == nullptr) return std::nullopt;
  std::vector<DirEntry> entries;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    EntryType type = EntryType::Other;
    if (entry->d_type == DT_REG) {
      type = EntryType::Regular;
    } else if (entry->d_type == DT_DIR) {
      type = EntryType::Directory;
    } else if (entry->d_type == DT_UNKNOWN || (entry->d_type == DT_LNK && followLinks)) {
      const std::string full = HostChild(path, name);
      struct stat st {};
      const int result = followLinks ? ::stat(full.c_str(), &st) : ::lstat(full.c_str(), &st);
      if (result == 0) type = *TypeOf(st);
    }
    entries.push_back(DirEntry{name, type});
  }
  ::closedir(dir);
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.Name < b.Name; });
  return entries;
}

// Terminal settings for one key: no line buffering, no echo, and Enter kept as
// the carriage return a PC keyboard delivers; restored after.
class RawTerminal {
 public:
  RawTerminal() {
    if (tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    termios raw = saved_;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_iflag &= static_cast<tcflag_t>(~ICRNL);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    active_ = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
  }
  ~RawTerminal() {
    if (active_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  }
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

 private:
  termios saved_{};
  bool active_ = false;
};

// Reads one byte; false at end of input, on error, or when interrupted.
bool ReadByte(unsigned char& byte) {
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, &byte, 1);
    if (n == 1) return true;
    if (n < 0 && errno == EINTR && !breakRequested) continue;
    return false;
  }
}

// True when another byte arrives within a moment: the rest of an escape
// sequence that a cursor or function key sends.
bool ByteFollows(int milliseconds) {
  pollfd request{STDIN_FILENO, POLLIN, 0};
  return ::poll(&request, 1, milliseconds) == 1 && (request.revents & POLLIN) != 0;
}

constexpr std::size_t ReadAheadSize = 64 * 1024;
constexpr unsigned char Escape = 27;
constexpr int EscapeSequenceWaitMs = 30;
constexpr unsigned char Utf8LeadMin = 0xC2;
constexpr unsigned char Utf8LeadMax = 0xF4;
constexpr char NoGlyph = '?';

// A key such as an accented letter comes from a UTF-8 terminal as several
// bytes. All of them are read, so that none is left for the shell, and the key
// is given as its code page 437 character, "?" when the code page lacks it. A
// lead byte that nothing follows (a single-byte terminal) is the key itself.
unsigned char Utf8Key(unsigned char lead) {
  const int continuations = lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
  char32_t codePoint = lead & (0x3F >> continuations);
  for (int i = 0; i < continuations; ++i) {
    unsigned char next = 0;
    if (!ByteFollows(EscapeSequenceWaitMs) || !ReadByte(next)) return i == 0 ? lead : NoGlyph;
    if ((next & 0xC0) != 0x80) return NoGlyph;
    codePoint = (codePoint << 6) | (next & 0x3F);
  }
  const int character = Cp437FromCodePoint(codePoint);
  return character < 0 ? NoGlyph : static_cast<unsigned char>(character);
}
// Once a break has arrived, a reader that takes nothing gets this long for
// each write before the text is given up, so that the run still ends.
constexpr int EndingWriteWaitMs = 500;

bool RoomWithin(int fd, int milliseconds) {
  pollfd request{fd, POLLOUT, 0};
  return ::poll(&request, 1, milliseconds) == 1 && (request.revents & POLLOUT) != 0;
}

// The DOS code of the first failure (a full device, a closed descriptor); a
// signal that interrupts a blocked
// write is seen by the loop, which then waits no longer than a moment.
int WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    if ((breakRequested || breakTaken) && !RoomWithin(fd, EndingWriteWaitMs)) {
      return io::DiskWriteError;
    }
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    // A reader that has gone (a closed pipe) wants no more: the rest is lost
    // without a fault, as `| head` expects.
    if (n < 0 && errno == EPIPE) return io::Ok;
    if (n <= 0) return n < 0 ? DosCode(errno, io::DiskWriteError) : io::DiskWriteError;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return io::Ok;
}

void TakeSignal(int number, void (*handler)(int), bool keepIgnored) {
  struct sigaction action {};
  if (keepIgnored && sigaction(number, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) {
    return;
  }
  action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked call returns so the break is seen
  sigaction(number, &action, nullptr);
}

}  // namespace

PosixPlatform::PosixPlatform(std::string argv0) : argv0_(std::move(argv0)) {
  TakeSignal(SIGINT, OnInterrupt, false);
  // A user or a supervisor asking the run to stop; a hangup that nohup
  // ignores stays ignored.
  TakeSignal(SIGTERM, OnInterrupt, false);
  TakeSignal(SIGHUP, OnInterrupt, true);
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  breakRequested = 0;
  breakTaken = false;
}

void PosixPlatform::checkBreak() {
  if (breakRequested && !breakHeld_) {
    breakRequested = 0;
    breakTaken = true;
    Halt(exit_code::CtrlBreak);
  }
}

int PosixPlatform::writeStdout(const char* data, std::size_t size) {
  return WriteAll(STDOUT_FILENO, data, size);
}

int PosixPlatform::writeStderr(const char* data, std::size_t size) {
  return WriteAll(STDERR_FILENO, data, size);
}

bool PosixPlatform::stdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

bool PosixPlatform::stderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

bool PosixPlatform::stderrIsStdout() {
  struct stat out {};
  struct stat err {};
  if (fstat(STDOUT_FILENO, &out) != 0 || fstat(STDERR_FILENO, &err) != 0) return true;
  return out.st_dev == err.st_dev && out.st_ino == err.st_ino;
}

std::optional<std::string> PosixPlatform::environment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::int64_t PosixPlatform::currentTime() {
  checkBreak();
  return static_cast<std::int64_t>(std::time(nullptr));
}

KeyPress PosixPlatform::waitForKey() {
  checkBreak();
  unsigned char byte = 0;
  if (isatty(STDIN_FILENO) != 1) {
    const bool got = ReadByte(byte);
    checkBreak();
    return KeyPress{got ? byte : std::uint8_t{0}, 0};
  }
  RawTerminal raw;
  const bool got = ReadByte(byte);
  checkBreak();
  if (!got) return KeyPress{0, 0};
  if (byte >= Utf8LeadMin && byte <= Utf8LeadMax) return KeyPress{Utf8Key(byte), 0};
  if (byte != Escape || !ByteFollows(EscapeSequenceWaitMs)) return KeyPress{byte, 0};
  unsigned char next = 0;
  ReadByte(next);
  // Drain the rest of the sequence so that it does not reach the shell.
  unsigned char rest = 0;
  while (ByteFollows(0) && ReadByte(rest)) {
  }
  checkBreak();
  return KeyPress{0, next};
}

int PosixPlatform::openRead(const std::string& path, FileId& id, std::int64_t& size) {
  checkBreak();
  // Never waits: a FIFO opens at once without a writer, and is refused below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return DosCode(errno, io::DiskReadError);
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    const int code = DosCode(errno, io::DiskReadError);
    ::close(fd);
    return code;
  }
  // Only a regular file has an end to read to; a pipe or a device may not.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return io::AccessDenied;
  }
  id = fd;
  size = static_cast<std::int64_t>(st.st_size);
  readAhead_[fd].data = std::make_unique_for_overwrite<char[]>(ReadAheadSize);
  return io::Ok;
}

int PosixPlatform::seek(FileId id, std::uint32_t offset) {
  checkBreak();
  if (const auto ahead = readAhead_.find(id); ahead != readAhead_.end()) {
    ahead->second.position = offset;
    return io::Ok;
  }
  if (lseek(id, static_cast<off_t>(offset), SEEK_SET) < 0) return DosCode(errno, io::DiskReadError);
  return io::Ok;
}

int PosixPlatform::readAhead(FileId id, ReadAhead& ahead, char* out, std::size_t count,
                             std::size_t& got) {
  while (got < count) {
    if (ahead.position >= ahead.start && ahead.position < ahead.start + ahead.length) {
      const auto offset = static_cast<std::size_t>(ahead.position - ahead.start);
      const std::size_t n = std::min(count - got, ahead.length - offset);
      std::memcpy(out + got, ahead.data.get() + offset, n);
      got += n;
      ahead.position += n;
      continue;
    }
    // A read as large as the buffer goes straight to the caller, without a copy.
    const bool direct = count - got >= ReadAheadSize;
    char* const into = direct ? out + got : ahead.data.get();
    const ssize_t n =
        ::pread(id, into, direct ? count - got : ReadAheadSize, static_cast<off_t>(ahead.position));
    if (n < 0 && errno == EINTR) {
      checkBreak();
      continue;
    }
    if (n < 0) return DosCode(errno, io::DiskReadError);
    if (n == 0) break;
    if (direct) {
      got += static_cast<std::size_t>(n);
      ahead.position += static_cast<std::uint64_t>(n);
      continue;
    }
    ahead.start = ahead.position;
    ahead.length = static_cast<std::size_t>(n);
  }
  return io::Ok;
}

int PosixPlatform::read(FileId id, void* buffer, std::size_t count, std::size_t& got) {
  checkBreak();
  got = 0;
  auto* out = static_cast<char*>(buffer);
  if (const auto ahead = readAhead_.find(id); ahead != readAhead_.end()) {
    return readAhead(id, ahead->second, out, count, got);
  }
  while (got < count) {
    const ssize_t n = ::read(id, out + got, count - got);
    if (n < 0 && errno == EINTR) {
      checkBreak();
      continue;
    }
    if (n < 0) return DosCode(errno, io::DiskReadError);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return io::Ok;
}

void PosixPlatform::close(FileId id) {
  readAhead_.erase(id);
  ::close(id);
}

int PosixPlatform::create(const std::string& path, bool exclusive, FileId& id) {
  checkBreak();
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
  const int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return io::AccessDenied;
    // With O_CREAT the only missing thing can be a directory on the way.
    if (errno == ENOENT) return io::PathNotFound;
    return DosCode(errno, io::DiskWriteError);
  }
  id = fd;
  return io::Ok;
}

int PosixPlatform::write(FileId id, const void* data, std::size_t count) {
  checkBreak();
  const auto* in = static_cast<const char*>(data);
  while (count > 0) {
    const ssize_t n = ::write(id, in, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? DosCode(errno, io::DiskWriteError) : io::DiskWriteError;
    in += n;
    count -= static_cast<std::size_t>(n);
  }
  return io::Ok;
}

int PosixPlatform::sync(FileId id) {
  checkBreak();
  // A descriptor that cannot be synced (a pipe, a terminal) has nothing on a disk.
  if (::fsync(id) != 0 && errno != EINVAL && errno != EROFS && errno != ENOTSUP) {
    return DosCode(errno, io::DiskWriteError);
  }
  return io::Ok;
}

int PosixPlatform::remove(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return DosCode(errno, io::DiskWriteError);
  return io::Ok;
}

int PosixPlatform::rename(const std::string& from, const std::string& to, bool replace) {
  checkBreak();
  if (replace) {
    if (::rename(from.c_str(), to.c_str()) != 0) return DosCode(errno, io::DiskWriteError);
    return io::Ok;
  }
  // A second name made only where none exists, then the first one dropped.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return io::Ok;
  }
  if (errno == EEXIST) return io::AccessDenied;
  // A file system without hard links: look, then rename.
  if (errno != EPERM && errno != ENOTSUP && errno != EMLINK) {
    return DosCode(errno, io::DiskWriteError);
  }
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return io::AccessDenied;
  if (::rename(from.c_str(), to.c_str()) != 0) return DosCode(errno, io::DiskWriteError);
  return io::Ok;
}

std::optional<EntryType> PosixPlatform::entryType(const std::string& path) {
  checkBreak();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return TypeOf(st);
}

bool PosixPlatform::sameFile(const std::string& a, const std::string& b) {
  checkBreak();
  struct stat first {
  }, second{};
  if (::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0) return false;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

std::optional<std::vector<DirEntry>> PosixPlatform::listDirectory(const std::string& path) {
  checkBreak();
  return ListDirectory(path, true);
}

std::optional<std::vector<DirEntry>> PosixPlatform::listDirectoryNoFollow(const std::string& path) {
  checkBreak();
  return ListDirectory(path, false);
}

std::string PosixPlatform::currentDirectory() {
  checkBreak();
  char buffer[PATH_MAX];
  if (::getcwd(buffer, sizeof buffer) == nullptr) return "/";
  return buffer;
}

std::string PosixPlatform::programPath() {
  checkBreak();
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n > 0) return std::string(buffer, static_cast<std::size_t>(n));
  if (!argv0_.empty() && argv0_.front() == '/') return argv0_;
  return currentDirectory() + "/" + argv0_;
}

std::uint32_t PosixPlatform::processId() { return static_cast<std::uint32_t>(::getpid()); }

std::size_t PosixPlatform::nameLimit(const std::string& directory) {
  checkBreak();
  const long limit = ::pathconf(directory.empty() ? "." : directory.c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
}

std::int64_t PosixPlatform::freeSpace(const std::string& directory) {
  checkBreak();
  struct statvfs info {};
  if (::statvfs(directory.empty() ? "." : directory.c_str(), &info) != 0) return -1;
  return static_cast<std::int64_t>(info.f_bavail) * static_cast<std::int64_t>(info.f_frsize);
}

std::unique_ptr<Platform> MakeHostPlatform(int argc, char** argv) {
  return std::make_unique<PosixPlatform>(argc > 0 ? argv[0] : "corvelan");
}

std::vector<std::string> HostCommandLine(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

}  // namespace corvelan
