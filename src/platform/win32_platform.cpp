#include "platform/win32_platform.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <algorithm>
#include <ctime>
#include <memory>

#include "platform/dos_paths.h"
#include "platform/host_platform.h"
#include "platform/win32_text.h"
#include "support/cp437.h"
#include "support/halt.h"

namespace corvelan {

namespace {
// Set by the console control handler, which the system runs on a thread of its own.
volatile LONG breakRequested = 0;
HANDLE breakEvent = nullptr;  // wakes a wait for a key
HANDLE mainThread = nullptr;  // its blocking reads are cancelled by a break
// Set while the main thread reads a pipe or device, the only calls a break
// cancels: a console call cancelled under wine never returns.
volatile LONG inBlockingRead = 0;

HANDLE runEnded = nullptr;  // set when the platform goes, after the exit handler
// The system ends the process when the handler of a closing console returns;
// until then the run gets this long to end through its exit handler.
constexpr DWORD ClosingWaitMs = 4000;

BOOL WINAPI OnConsoleControl(DWORD event) {
  const bool closing =
      event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && !closing) return FALSE;
  InterlockedExchange(&breakRequested, 1);
  if (breakEvent != nullptr) SetEvent(breakEvent);
  // The read may not have begun when the first cancel comes: cancel until it has ended.
  while (mainThread != nullptr && InterlockedCompareExchange(&inBlockingRead, 0, 0) != 0) {
    CancelSynchronousIo(mainThread);
    Sleep(1);
  }
  if (closing && runEnded != nullptr) WaitForSingleObject(runEnded, ClosingWaitMs);
  return TRUE;
}

// Marks a read that a break must end; the break is looked at once the mark is
// set, so that a break either ends the run here or finds the mark and cancels.
class BlockingRead {
 public:
  explicit BlockingRead(Platform& platform) {
    InterlockedExchange(&inBlockingRead, 1);
    platform.checkBreak();
  }
  ~BlockingRead() { InterlockedExchange(&inBlockingRead, 0); }
  BlockingRead(const BlockingRead&) = delete;
  BlockingRead& operator=(const BlockingRead&) = delete;
};

int DosCode(DWORD error, int fallback) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      return io::FileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return io::PathNotFound;
    case ERROR_TOO_MANY_OPEN_FILES:
      return io::TooManyOpenFiles;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return io::AccessDenied;
    case ERROR_INVALID_HANDLE:
      return io::InvalidHandle;
    case ERROR_WRITE_PROTECT:
      return io::WriteProtected;
    default:
      return fallback;
  }
}

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

// The DOS code of the first failure: a closed or full output.
int WriteAll(HANDLE handle, const char* data, std::size_t size) {
  while (size > 0) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1 << 20));
    DWORD written = 0;
    if (!WriteFile(handle, data, chunk, &written, nullptr)) {
      const DWORD error = GetLastError();
      // A reader that has gone wants no more: the rest is lost without a fault.
      if (error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA) return io::Ok;
      return DosCode(error, io::DiskWriteError);
    }
    if (written == 0) return io::DiskWriteError;
    data += written;
    size -= written;
  }
  return io::Ok;
}

// How many bytes at the end of the text begin a UTF-8 sequence that is not complete yet.
std::size_t UnfinishedTail(const std::string& text) {
  const std::size_t lookBack = std::min<std::size_t>(text.size(), 3);
  for (std::size_t back = 1; back <= lookBack; ++back) {
    const auto c = static_cast<unsigned char>(text[text.size() - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return length > back ? back : 0;
  }
  return 0;
}

EntryType TypeOfAttributes(DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryType::Directory;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return EntryType::Other;
  return EntryType::Regular;
}

// Entries in byte order of their names; with `linksAsOther` a reparse point
// (symbolic link, junction) is Other instead of what it points to.
std::optional<std::vector<DirEntry>> ListDirectory(const std::string& path, bool linksAsOther) {
  const std::wstring pattern = WideFromUtf8(HostChild(path.empty() ? "." : path, "*"));
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  std::vector<DirEntry> entries;
  if (search == INVALID_HANDLE_VALUE) {
    // A drive's empty root has not even "." and "..".
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return entries;
    return std::nullopt;
  }
  do {
    const std::wstring_view name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    const bool link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    entries.push_back(DirEntry{Utf8FromWide(name), linksAsOther && link
                                                       ? EntryType::Other
                                                       : TypeOfAttributes(found.dwFileAttributes)});
  } while (FindNextFileW(search, &found));
  FindClose(search);
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.Name < b.Name; });
  return entries;
}

struct FileIdentity {
  DWORD volume = 0, indexHigh = 0, indexLow = 0;
  bool operator==(const FileIdentity&) const = default;
};

// Pipes and devices have no identity here.
std::optional<FileIdentity> IdentityOfHandle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

std::optional<FileIdentity> IdentityOf(const std::string& path) {
  const HANDLE handle = CreateFileW(WideFromUtf8(path).c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  const auto identity = IdentityOfHandle(handle);
  CloseHandle(handle);
  return identity;
}

// Keys that DOS never delivers on their own.
bool IsModifier(WORD virtualKey) {
  switch (virtualKey) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
    case VK_LWIN:
    case VK_RWIN:
      return true;
    default:
      return false;
  }
}

constexpr char NoGlyph = '?';

// One key press as DOS gives it: the code page 437 character, or 0 with the
// scan code for a key without a character (cursor and function keys, Alt+key).
std::optional<KeyPress> KeyOfEvent(const KEY_EVENT_RECORD& key) {
  if (!key.bKeyDown || IsModifier(key.wVirtualKeyCode)) return std::nullopt;
  const auto scan = static_cast<std::uint8_t>(key.wVirtualScanCode);
  const wchar_t character = key.uChar.UnicodeChar;
  const bool altOnly = (key.dwControlKeyState & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0 &&
                       (key.dwControlKeyState & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) == 0;
  if (character == 0 || altOnly) return KeyPress{0, scan};
  // The second half of a character outside the basic plane: its first half stood for it.
  if (character >= 0xDC00 && character <= 0xDFFF) return std::nullopt;
  const int glyph = Cp437FromCodePoint(static_cast<char32_t>(character));
  return KeyPress{glyph < 0 ? static_cast<std::uint8_t>(NoGlyph) : static_cast<std::uint8_t>(glyph),
                  scan};
}
}  // namespace

Win32Platform::Win32Platform() : dialect_(DialectFromEnvironment(*this)) {
  stdout_.handle = GetStdHandle(STD_OUTPUT_HANDLE);
  stdout_.console = IsConsole(stdout_.handle);
  stderr_.handle = GetStdHandle(STD_ERROR_HANDLE);
  stderr_.console = IsConsole(stderr_.handle);
  if (dialect_ == ConsoleDialect::Dos && (stdout_.console || stderr_.console)) {
    savedOutputCodePage_ = GetConsoleOutputCP();
    SetConsoleOutputCP(437);
  }
  // Made once for the process: the handler outlives no platform, but tests make several.
  if (breakEvent == nullptr) breakEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (runEnded == nullptr) runEnded = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ResetEvent(runEnded);
  if (mainThread == nullptr) {
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &mainThread, 0,
                    FALSE, DUPLICATE_SAME_ACCESS);
  }
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

Win32Platform::~Win32Platform() {
  SetConsoleCtrlHandler(OnConsoleControl, FALSE);
  if (savedOutputCodePage_ != 0) SetConsoleOutputCP(savedOutputCodePage_);
  for (const auto& [id, file] : files_) CloseHandle(file.handle);
  SetEvent(runEnded);
}

void Win32Platform::checkBreak() {
  if (breakRequested && !breakHeld_) {
    InterlockedExchange(&breakRequested, 0);
    Halt(exit_code::CtrlBreak);
  }
}

int Win32Platform::writeTo(Output& output, const char* data, std::size_t size) {
  if (!output.console || dialect_ == ConsoleDialect::Dos)
    return WriteAll(output.handle, data, size);
  // The host dialect's UTF-8 reaches a console as UTF-16, whatever its code page.
  std::string text = std::move(output.pending);
  output.pending.clear();
  text.append(data, size);
  const std::size_t tail = UnfinishedTail(text);
  output.pending = text.substr(text.size() - tail);
  text.resize(text.size() - tail);
  const std::wstring wide = WideFromUtf8(text);
  const wchar_t* next = wide.data();
  std::size_t left = wide.size();
  while (left > 0) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, 1 << 14));
    DWORD written = 0;
    if (!WriteConsoleW(output.handle, next, chunk, &written, nullptr)) {
      return DosCode(GetLastError(), io::DiskWriteError);
    }
    if (written == 0) return io::DiskWriteError;
    next += written;
    left -= written;
  }
  return io::Ok;
}

int Win32Platform::writeStdout(const char* data, std::size_t size) {
  return writeTo(stdout_, data, size);
}

int Win32Platform::writeStderr(const char* data, std::size_t size) {
  return writeTo(stderr_, data, size);
}

bool Win32Platform::stderrIsStdout() {
  if (stdout_.console || stderr_.console) return stdout_.console && stderr_.console;
  const auto out = IdentityOfHandle(stdout_.handle);
  const auto err = IdentityOfHandle(stderr_.handle);
  if (out && err) return *out == *err;
  // Pipes have no file identity; Windows 10 compares the objects behind two
  // handles. Where it cannot, they are taken as one, so nothing shows twice.
  using Compare = BOOL(WINAPI*)(HANDLE, HANDLE);
  const HMODULE kernel = GetModuleHandleW(L"kernelbase.dll");
  const auto compare = kernel == nullptr ? nullptr
                                         : reinterpret_cast<Compare>(reinterpret_cast<void*>(
                                               GetProcAddress(kernel, "CompareObjectHandles")));
  return compare == nullptr || compare(stdout_.handle, stderr_.handle) != FALSE;
}

std::int64_t Win32Platform::currentTime() {
  checkBreak();
  return static_cast<std::int64_t>(std::time(nullptr));
}

std::optional<std::string> Win32Platform::environment(const std::string& name) {
  const std::wstring wideName = WideFromUtf8(name);
  const DWORD length = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
  if (length == 0) return std::nullopt;
  std::wstring value(length, L'\0');
  const DWORD got = GetEnvironmentVariableW(wideName.c_str(), value.data(), length);
  value.resize(got);
  return Utf8FromWide(value);
}

KeyPress Win32Platform::waitForKey() {
  checkBreak();
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (!IsConsole(input)) {
    unsigned char byte = 0;
    DWORD got = 0;
    bool ok = false;
    {
      const BlockingRead reading(*this);
      ok = ReadFile(input, &byte, 1, &got, nullptr);
    }
    checkBreak();
    return KeyPress{ok && got == 1 ? byte : std::uint8_t{0}, 0};
  }
  // Console input events carry no echo; Ctrl-C stays with the control handler.
  for (;;) {
    const HANDLE waits[] = {input, breakEvent};
    const DWORD woken = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    checkBreak();
    if (woken != WAIT_OBJECT_0) return KeyPress{0, 0};
    INPUT_RECORD record{};
    DWORD got = 0;
    const bool read = ReadConsoleInputW(input, &record, 1, &got);
    // A Ctrl-C while reading cancels the read from the handler's thread: the
    // break, not the failed read, is what the user asked for.
    checkBreak();
    if (!read) return KeyPress{0, 0};
    if (got != 1 || record.EventType != KEY_EVENT) continue;
    if (const auto key = KeyOfEvent(record.Event.KeyEvent)) return *key;
  }
}

Win32Platform::OpenFile* Win32Platform::find(FileId id) {
  const auto file = files_.find(id);
  return file == files_.end() ? nullptr : &file->second;
}

FileId Win32Platform::keep(void* handle, bool disk) {
  const FileId id = nextId_++;
  files_[id] = OpenFile{handle, disk, 0};
  return id;
}

int Win32Platform::openRead(const std::string& path, FileId& id, std::int64_t& size) {
  checkBreak();
  const HANDLE handle = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    checkBreak();
    return DosCode(error, io::DiskReadError);
  }
  const bool disk = GetFileType(handle) == FILE_TYPE_DISK;
  // Only a file on a disk has an end to read to; a pipe or a device may not.
  if (!disk) {
    CloseHandle(handle);
    return io::AccessDenied;
  }
  LARGE_INTEGER length{};
  if (!GetFileSizeEx(handle, &length)) {
    const int code = DosCode(GetLastError(), io::DiskReadError);
    CloseHandle(handle);
    return code;
  }
  id = keep(handle, disk);
  size = static_cast<std::int64_t>(length.QuadPart);
  return io::Ok;
}

int Win32Platform::seek(FileId id, std::uint32_t offset) {
  checkBreak();
  OpenFile* file = find(id);
  if (file == nullptr) return io::InvalidHandle;
  if (!file->disk) return io::DiskReadError;  // a pipe or device cannot seek
  file->position = offset;
  return io::Ok;
}

int Win32Platform::read(FileId id, void* buffer, std::size_t count, std::size_t& got) {
  checkBreak();
  got = 0;
  OpenFile* file = find(id);
  if (file == nullptr) return io::InvalidHandle;
  auto* out = static_cast<char*>(buffer);
  while (got < count) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(count - got, 1 << 20));
    DWORD n = 0;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(file->position);
    at.OffsetHigh = static_cast<DWORD>(file->position >> 32);
    bool ok = false;
    if (file->disk) {
      ok = ReadFile(file->handle, out + got, chunk, &n, &at);
    } else {
      const BlockingRead reading(*this);
      ok = ReadFile(file->handle, out + got, chunk, &n, nullptr);
    }
    if (!ok) {
      const DWORD error = GetLastError();
      checkBreak();
      // The end of a file or of a pipe whose writer has gone.
      if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) break;
      return DosCode(error, io::DiskReadError);
    }
    if (n == 0) break;
    got += n;
    file->position += n;
  }
  return io::Ok;
}

void Win32Platform::close(FileId id) {
  if (OpenFile* file = find(id)) {
    CloseHandle(file->handle);
    files_.erase(id);
  }
}

int Win32Platform::create(const std::string& path, bool exclusive, FileId& id) {
  checkBreak();
  const HANDLE handle =
      CreateFileW(WideFromUtf8(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                  exclusive ? CREATE_NEW : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // Only a directory on the way can be missing when the file is created.
    if (error == ERROR_FILE_NOT_FOUND) return io::PathNotFound;
    return DosCode(error, io::DiskWriteError);
  }
  id = keep(handle, true);
  return io::Ok;
}

int Win32Platform::write(FileId id, const void* data, std::size_t count) {
  checkBreak();
  OpenFile* file = find(id);
  if (file == nullptr) return io::InvalidHandle;
  const auto* in = static_cast<const char*>(data);
  while (count > 0) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(count, 1 << 20));
    DWORD written = 0;
    if (!WriteFile(file->handle, in, chunk, &written, nullptr)) {
      return DosCode(GetLastError(), io::DiskWriteError);
    }
    if (written == 0) return io::DiskWriteError;
    in += written;
    count -= written;
  }
  return io::Ok;
}

int Win32Platform::sync(FileId id) {
  checkBreak();
  OpenFile* file = find(id);
  if (file == nullptr) return io::InvalidHandle;
  // A console or a pipe keeps nothing to flush to a disk.
  if (!FlushFileBuffers(file->handle) && GetFileType(file->handle) == FILE_TYPE_DISK) {
    return DosCode(GetLastError(), io::DiskWriteError);
  }
  return io::Ok;
}

int Win32Platform::remove(const std::string& path) {
  if (!DeleteFileW(WideFromUtf8(path).c_str())) return DosCode(GetLastError(), io::DiskWriteError);
  return io::Ok;
}

int Win32Platform::rename(const std::string& from, const std::string& to, bool replace) {
  checkBreak();
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  if (!MoveFileExW(WideFromUtf8(from).c_str(), WideFromUtf8(to).c_str(), flags)) {
    return DosCode(GetLastError(), io::DiskWriteError);
  }
  return io::Ok;
}

std::optional<EntryType> Win32Platform::entryType(const std::string& path) {
  checkBreak();
  const DWORD attributes = GetFileAttributesW(WideFromUtf8(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  return TypeOfAttributes(attributes);
}

bool Win32Platform::sameFile(const std::string& a, const std::string& b) {
  checkBreak();
  const auto first = IdentityOf(a);
  const auto second = IdentityOf(b);
  return first && second && *first == *second;
}

std::optional<std::vector<DirEntry>> Win32Platform::listDirectory(const std::string& path) {
  checkBreak();
  return ListDirectory(path, false);
}

std::optional<std::vector<DirEntry>> Win32Platform::listDirectoryNoFollow(const std::string& path) {
  checkBreak();
  return ListDirectory(path, true);
}

std::string Win32Platform::currentDirectory() {
  checkBreak();
  const DWORD length = GetCurrentDirectoryW(0, nullptr);
  std::wstring directory(length, L'\0');
  const DWORD got = GetCurrentDirectoryW(length, directory.data());
  directory.resize(got);
  return Utf8FromWide(directory);
}

std::string Win32Platform::programPath() {
  checkBreak();
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD got = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (got < path.size()) {
      path.resize(got);
      return Utf8FromWide(path);
    }
    path.resize(path.size() * 2);  // the name was cut: try again with more room
  }
}

std::uint32_t Win32Platform::processId() { return GetCurrentProcessId(); }

std::size_t Win32Platform::nameLimit(const std::string& directory) {
  checkBreak();
  // The volume is named by its root; the full path finds it.
  constexpr std::size_t NtfsNameLimit = 255;
  wchar_t full[MAX_PATH];
  wchar_t root[MAX_PATH];
  const std::wstring wide = WideFromUtf8(directory.empty() ? "." : directory);
  DWORD limit = 0;
  if (GetFullPathNameW(wide.c_str(), MAX_PATH, full, nullptr) == 0 ||
      !GetVolumePathNameW(full, root, MAX_PATH) ||
      !GetVolumeInformationW(root, nullptr, 0, nullptr, &limit, nullptr, nullptr, 0) ||
      limit == 0) {
    return NtfsNameLimit;
  }
  return limit;
}

std::int64_t Win32Platform::freeSpace(const std::string& directory) {
  checkBreak();
  // A share's root is only taken with its closing separator.
  const std::wstring wide = WideFromUtf8(HostChild(directory.empty() ? "." : directory, ""));
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(wide.c_str(), &available, nullptr, nullptr)) return -1;
  return static_cast<std::int64_t>(available.QuadPart);
}

std::unique_ptr<Platform> MakeHostPlatform(int, char**) {
  return std::make_unique<Win32Platform>();
}

// The system's own command line, as UTF-16, rather than the C runtime's
// argv, which holds only the characters of the ANSI code page.
std::vector<std::string> HostCommandLine(int, char**) {
  int count = 0;
  wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> result;
  if (words == nullptr) return result;
  for (int i = 1; i < count; ++i) result.push_back(Utf8FromWide(words[i]));
  LocalFree(words);
  return result;
}

}  // namespace corvelan
