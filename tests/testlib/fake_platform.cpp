/*
 * Keeps a whole file system in maps and sets keyed by absolute path, so that tests run without
 * touching the disk. A test first stages files, keys and failures, then lets the program call the
 * Platform methods, and finally looks at the output, the files and the recorded reads. An open
 * file is a handle holding a path and a position, not the bytes, so reads and writes look the file
 * up again each time. Many of the calls go through checkBreak first, which lets a test interrupt a
 * run at a chosen call.
 */
#include "testlib/fake_platform.h"

#include <algorithm>
#include <cstring>

#include "support/halt.h"

namespace corvelan::testing {

// "/work/a.txt" becomes "/work/.a.txt.4242-0.tmp", where 4242 must match processId. Without a
// slash, npos + 1 wraps to 0, so the directory part is empty and the whole string is the name.
std::string StagedPath(const std::string& target) {
  const std::size_t slash = target.rfind('/');
  return target.substr(0, slash + 1) + "." + target.substr(slash + 1) + ".4242-0.tmp";
}

FakePlatform::FakePlatform() { addDirectory(cwd); }

// "/a/b/c.txt" adds "/", "/a" and "/a/b", but not the last part. The search starts at 1 to pass
// over the root's own slash.
void FakePlatform::addParents(const std::string& path) {
  std::size_t p = path.find('/', 1);
  directories_.insert("/");
  while (p != std::string::npos) {
    directories_.insert(path.substr(0, p));
    p = path.find('/', p + 1);
  }
}

void FakePlatform::addFile(const std::string& path, std::vector<std::uint8_t> bytes) {
  addParents(path);
  files_[path] = std::move(bytes);
}

void FakePlatform::addFile(const std::string& path, const std::string& bytes) {
  addFile(path, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

void FakePlatform::addDirectory(const std::string& path) {
  addParents(path + "/");
  directories_.insert(path);
}

// Only list looks at links_; openRead and entryType do not find a path that is known just as a
// link.
void FakePlatform::addLink(const std::string& path) {
  addParents(path);
  links_.insert(path);
}

void FakePlatform::pressKeys(const std::vector<KeyPress>& keys) {
  keys_.insert(keys_.end(), keys.begin(), keys.end());
}

void FakePlatform::pressKeys(const std::string& characters) {
  for (const char c : characters) keys_.push_back(KeyPress{static_cast<std::uint8_t>(c), 0});
}

std::string FakePlatform::fileText(const std::string& path) const {
  const auto& bytes = files_.at(path);
  return std::string(bytes.begin(), bytes.end());
}

void FakePlatform::checkBreak() {
  // Calls made while the break is held do not count, so the interrupt waits until it is released.
  // With a count of 2, two calls pass and the third halts; the countdown is then -1, which means
  // off, so it fires once.
  if (breakCountdown_ < 0 || breakHeld_) return;
  if (breakCountdown_-- == 0) Halt(exit_code::CtrlBreak);
}

int FakePlatform::writeStdout(const char* data, std::size_t size) {
  // A write that does not fit still delivers its first part: with room for 5, a write of 8 appends
  // 5 bytes and returns the failure. SIZE_MAX stands for no limit and is never used up.
  const std::size_t taken = std::min(size, stdoutRoom_);
  out.append(data, taken);
  if (stdoutRoom_ != SIZE_MAX) stdoutRoom_ -= taken;
  return taken == size ? io::Ok : stdoutFailure_;
}

std::optional<std::string> FakePlatform::environment(const std::string& name) {
  checkBreak();
  const auto it = env.find(name);
  if (it == env.end()) return std::nullopt;
  return it->second;
}

KeyPress FakePlatform::waitForKey() {
  checkBreak();
  if (keys_.empty()) return KeyPress{0, 0};  // like the end of piped input
  const KeyPress key = keys_.front();
  keys_.pop_front();
  return key;
}

int FakePlatform::openRead(const std::string& path, FileId& id, std::int64_t& size) {
  checkBreak();
  // A staged failure comes before all other checks, so it works for paths that do not exist too.
  // id and size are set only on success.
  if (const auto f = openFailures_.find(path); f != openFailures_.end()) return f->second;
  if (directories_.count(path)) return io::AccessDenied;
  const auto it = files_.find(path);
  if (it == files_.end()) return io::FileNotFound;
  id = nextId_++;
  handles_[id] = Handle{path, 0, false};
  size = static_cast<std::int64_t>(it->second.size());
  return io::Ok;
}

int FakePlatform::seek(FileId id, std::uint32_t offset) {
  checkBreak();
  const auto it = handles_.find(id);
  if (it == handles_.end()) return io::InvalidHandle;
  // Any offset is accepted; a read past the end then succeeds with 0 bytes.
  it->second.position = offset;
  return io::Ok;
}

int FakePlatform::read(FileId id, void* buffer, std::size_t count, std::size_t& got) {
  checkBreak();
  got = 0;
  const auto it = handles_.find(id);
  if (it == handles_.end()) return io::InvalidHandle;
  if (const auto f = readFailures_.find(it->second.path); f != readFailures_.end()) {
    return f->second;
  }
  const auto& bytes = files_.at(it->second.path);
  if (it->second.position < bytes.size()) {
    got = std::min<std::size_t>(count, bytes.size() - it->second.position);
    std::memcpy(buffer, bytes.data() + it->second.position, got);
  }
  // Recorded before the position moves, so the entry holds where the read began. Reads at the end
  // of the file appear with count 0, failed ones not at all.
  reads.push_back({it->second.path, it->second.position, got});
  it->second.position += got;
  return io::Ok;
}

void FakePlatform::close(FileId id) { handles_.erase(id); }

int FakePlatform::create(const std::string& path, bool exclusive, FileId& id) {
  checkBreak();
  if (const auto f = openFailures_.find(path); f != openFailures_.end()) return f->second;
  const auto slash = path.rfind('/');
  // For "/a" the text before the slash is empty, so the root is named outright. Unlike addFile,
  // create does not make missing parents.
  const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
  if (!directories_.count(parent)) return io::PathNotFound;
  if (directories_.count(path)) return io::AccessDenied;
  if (exclusive && files_.count(path)) return io::AccessDenied;
  // Creates the file, or empties an existing one when exclusive is false.
  files_[path].clear();
  id = nextId_++;
  handles_[id] = Handle{path, 0, true};
  return io::Ok;
}

int FakePlatform::write(FileId id, const void* data, std::size_t count) {
  checkBreak();
  const auto it = handles_.find(id);
  if (it == handles_.end() || !it->second.writable) return io::InvalidHandle;
  if (const auto f = writeFailures_.find(it->second.path); f != writeFailures_.end()) {
    return f->second;
  }
  auto& bytes = files_.at(it->second.path);
  const auto* in = static_cast<const std::uint8_t*>(data);
  // Bytes always go to the end of the file; the handle's position plays no part in writing.
  bytes.insert(bytes.end(), in, in + count);
  return io::Ok;
}

int FakePlatform::sync(FileId id) {
  checkBreak();
  return handles_.count(id) ? io::Ok : io::InvalidHandle;
}

int FakePlatform::remove(const std::string& path) {
  // There is no checkBreak here, so removing a file neither uses up the countdown nor halts.
  return files_.erase(path) ? io::Ok : io::FileNotFound;
}

int FakePlatform::rename(const std::string& from, const std::string& to, bool replace) {
  checkBreak();
  const auto source = files_.find(from);
  if (source == files_.end()) return io::FileNotFound;
  if (directories_.count(to) || (!replace && files_.count(to))) return io::AccessDenied;
  // The bytes are taken out before the erase, which invalidates source, and stored only
  // afterwards, so renaming a file to itself with replace set keeps its contents.
  auto bytes = std::move(source->second);
  files_.erase(source);
  files_[to] = std::move(bytes);
  return io::Ok;
}

std::optional<EntryType> FakePlatform::entryType(const std::string& path) {
  checkBreak();
  if (files_.count(path)) return EntryType::Regular;
  if (directories_.count(path)) return EntryType::Directory;
  return std::nullopt;
}

std::optional<std::vector<DirEntry>> FakePlatform::list(const std::string& path,
                                                        EntryType linkType) {
  checkBreak();
  const std::string dir = path.empty() ? cwd : path;
  if (!directories_.count(dir) || listFailures_.count(dir)) return std::nullopt;
  const std::string prefix = dir == "/" ? "/" : dir + "/";
  std::vector<DirEntry> entries;
  // Accepts only direct children. For "/work/", "/work/a" passes, while "/work/b/c" has a further
  // slash and "/workshop" lacks the prefix. The size check keeps the root out of its own listing.
  auto direct = [&](const std::string& full) {
    return full.size() > prefix.size() && full.compare(0, prefix.size(), prefix) == 0 &&
           full.find('/', prefix.size()) == std::string::npos;
  };
  for (const auto& [full, bytes] : files_) {
    if (direct(full)) entries.push_back({full.substr(prefix.size()), EntryType::Regular});
  }
  for (const auto& full : directories_) {
    if (direct(full)) entries.push_back({full.substr(prefix.size()), EntryType::Directory});
  }
  for (const auto& full : links_) {
    if (direct(full)) entries.push_back({full.substr(prefix.size()), linkType});
  }
  // Files, directories and links were added one group after another; sorting by name mixes them
  // into one order that does not depend on the kind.
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.Name < b.Name; });
  return entries;
}

}  // namespace corvelan::testing
