#include "rules/goodware.h"

#include <algorithm>

#include "digest/sha256.h"
#include "digest/xxh128.h"
#include "exe/byte_source.h"

// Only a build with libyara or libclamav has rules to scan with.
#if defined(CORVELAN_HAVE_YARA) || defined(CORVELAN_HAVE_CLAMAV)
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "platform/cpu_count.h"
#include "platform/file_tree.h"
#endif

namespace corvelan {

namespace {
std::uint64_t CountHits(const GoodwareResult& result, const std::string& rule,
                        std::vector<std::string> GoodwareHit::*engine) {
  return static_cast<std::uint64_t>(
      std::count_if(result.Hits.begin(), result.Hits.end(), [&](const GoodwareHit& hit) {
        const std::vector<std::string>& names = hit.*engine;
        return std::find(names.begin(), names.end(), rule) != names.end();
      }));
}
}  // namespace

std::uint64_t YaraHits(const GoodwareResult& result, const std::string& rule) {
  return CountHits(result, rule, &GoodwareHit::Yara);
}

std::uint64_t ClamavHits(const GoodwareResult& result, const std::string& rule) {
  return CountHits(result, rule, &GoodwareHit::Clamav);
}

std::string GoodwareSetDigest(const GoodwareResult& result) {
  if (result.Hashes.empty()) return {};
  std::string lines;
  for (const std::string& hash : result.Hashes) lines += hash + '\n';
  return "xxh128:" + Xxh128Hex(reinterpret_cast<const std::uint8_t*>(lines.data()), lines.size());
}

GoodwareCheck CheckGoodware(Platform& system, const std::string* yaraText,
                            const std::string* clamavText, const std::vector<std::string>& paths) {
  std::string error;
  std::vector<std::string> warnings;  // said when the rule was made
  const std::unique_ptr<YaraRules> yara = yaraText != nullptr && YaraAvailable()
                                              ? YaraRules::Compile(*yaraText, error, &warnings)
                                              : nullptr;
  const std::unique_ptr<ClamavDatabase> clamav = clamavText != nullptr && ClamavAvailable()
                                                     ? ClamavDatabase::Load(*clamavText, error)
                                                     : nullptr;
  GoodwareCheck check{yara != nullptr, clamav != nullptr, {}};
  if (yara != nullptr || clamav != nullptr) {
    check.Result = ScanGoodware(system, {yara.get(), clamav.get()}, paths);
  }
  return check;
}

GoodwareList ExpandGoodwareLists(Platform& system, const std::vector<std::string>& given) {
  GoodwareList list;
  for (const std::string& path : given) {
    if (!path.starts_with('@')) {
      list.Paths.push_back(path);
      continue;
    }
    const std::string name = path.substr(1);
    PlatformFileSource file(system, name);
    std::string text(static_cast<std::size_t>(file.size()), '\0');
    list.Code = file.openResult();
    if (list.Code == io::Ok &&
        file.readAt(0, reinterpret_cast<std::uint8_t*>(text.data()), text.size()) != text.size()) {
      list.Code = file.readError() != io::Ok ? file.readError() : io::DiskReadError;
    }
    if (list.Code != io::Ok) {
      list.Failed = name;
      return list;
    }
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(at, end - at);
      if (line.ends_with('\r')) line.pop_back();
      if (!line.empty()) list.Paths.push_back(std::move(line));
      at = end + 1;
    }
  }
  return list;
}

#if defined(CORVELAN_HAVE_YARA) || defined(CORVELAN_HAVE_CLAMAV)

namespace {
// libyara scans with at most this many threads at once.
constexpr unsigned MaxWorkers = 32;
// Paths waiting per worker: enough that no worker waits for the walk.
constexpr std::size_t QueuedPerWorker = 16;
constexpr auto BreakInterval = std::chrono::milliseconds(100);

// Worker threads that take paths from the walk and scan each with every
// engine; what they find is kept until the walk is done.
class GoodwarePool {
 public:
  GoodwarePool(const GoodwareRules& rules, unsigned workers, GoodwareResult& result)
      : rules_(rules), result_(result), limit_(workers * QueuedPerWorker) {
    for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
  }
  // Also the way out of a Ctrl-Break: waiting paths are dropped, the files
  // being scanned finished.
  ~GoodwarePool() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      paths_.clear();
    }
    queued_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }
  GoodwarePool(const GoodwarePool&) = delete;
  GoodwarePool& operator=(const GoodwarePool&) = delete;

  // Queues a path once there is room, looking for a break while it waits.
  void submit(Platform& system, std::string path) {
    std::unique_lock lock(mutex_);
    while (paths_.size() >= limit_) {
      drained_.wait_for(lock, BreakInterval);
      lock.unlock();
      system.checkBreak();
      lock.lock();
    }
    paths_.push_back(std::move(path));
    queued_.notify_one();
  }

  // A directory the walk could not list.
  void unread(const std::string& path) {
    std::lock_guard lock(mutex_);
    ++result_.Unreadable;
    result_.Unread.push_back(path);
  }

  // Waits until every queued path is scanned.
  void finish(Platform& system) {
    std::unique_lock lock(mutex_);
    while (!paths_.empty() || busy_ > 0) {
      drained_.wait_for(lock, BreakInterval);
      lock.unlock();
      system.checkBreak();
      lock.lock();
    }
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    while (true) {
      queued_.wait(lock, [&] { return closed_ || !paths_.empty(); });
      if (paths_.empty()) return;
      std::string path = std::move(paths_.front());
      paths_.pop_front();
      ++busy_;
      drained_.notify_one();
      lock.unlock();
      GoodwareHit hit{path, {}, {}, {}, {}};
      bool read = true;
      if (rules_.Clamav != nullptr) {
        ClamavScan scan = rules_.Clamav->scanFile(path);
        read = scan.Error.empty();
        hit.Clamav = std::move(scan.Names);
      }
      if (read && rules_.Yara != nullptr) {
        // Hashed from the scanner's own mapping: the file is read once. ClamAV
        // went first, so that a file only it matched gets its SHA-256 too.
        const auto digest = [&](const std::uint8_t* data, std::size_t size, const YaraScan& scan) {
          hit.Hash = Xxh128Hex(data, size);
          if (!scan.Matches.empty() || !hit.Clamav.empty()) hit.Sha256 = Sha256Hex(data, size);
        };
        YaraScan scan = rules_.Yara->scanFile(path, digest);
        read = scan.Error.empty();
        for (YaraMatch& match : scan.Matches) hit.Yara.push_back(std::move(match.Rule));
      }
      lock.lock();
      --busy_;
      if (!read) {
        ++result_.Unreadable;
        result_.Unread.push_back(std::move(path));
      } else {
        ++result_.Files;
        if (!hit.Hash.empty()) result_.Hashes.push_back(hit.Hash);
        if (!hit.Yara.empty() || !hit.Clamav.empty()) result_.Hits.push_back(std::move(hit));
      }
      drained_.notify_one();
    }
  }

  const GoodwareRules& rules_;
  GoodwareResult& result_;
  const std::size_t limit_;
  std::mutex mutex_;
  // Workers wait for paths, the walk for room in the queue or the end of
  // the scans: each wakes one thread, not every worker on every path.
  std::condition_variable queued_, drained_;
  std::deque<std::string> paths_;
  unsigned busy_ = 0;
  bool closed_ = false;
  std::vector<std::thread> threads_;
};

// Each file once however many of the paths reach it: a path given twice,
// or one inside another (`good` and `good/x.exe`), would have its files
// counted twice, and a larger count flatters the bound. Paths are compared
// as written, once made normal. A path inside another is walked last, and
// gives only what the walks before it did not reach (they follow no
// symbolic link, so the inner path may hold more).
class DistinctFiles {
 public:
  explicit DistinctFiles(const std::vector<std::string>& paths) {
    std::set<std::filesystem::path> taken;
    for (const std::string& path : paths) {
      if (taken.insert(Normal(path)).second) roots_.push_back(path);
    }
    std::stable_partition(roots_.begin(), roots_.end(),
                          [&](const std::string& path) { return !Below(Normal(path), taken); });
    for (const std::string& path : roots_) {
      if (Below(Normal(path), taken)) inner_.insert(Normal(path));
    }
  }
  // Every path in the order to walk it.
  const std::vector<std::string>& roots() const { return roots_; }
  // Whether a file the walks give is new.
  bool first(const std::string& file) {
    if (inner_.empty()) return true;
    const std::filesystem::path made = Normal(file);
    if (!inner_.contains(made) && !Below(made, inner_)) return true;
    return seen_.insert(made).second;
  }

 private:
  static std::filesystem::path Normal(const std::string& path) {
    std::filesystem::path made = std::filesystem::path(path).lexically_normal();
    if (!made.has_filename() && made != made.root_path()) made = made.parent_path();
    return made;
  }
  // Whether one of `roots` holds `path` below it.
  static bool Below(const std::filesystem::path& path,
                    const std::set<std::filesystem::path>& roots) {
    for (std::filesystem::path up = path.parent_path(); !up.empty(); up = up.parent_path()) {
      if (roots.contains(up)) return true;
      if (up == up.root_path()) break;
    }
    return false;
  }

  std::vector<std::string> roots_;
  std::set<std::filesystem::path> inner_;  // paths inside another
  std::set<std::filesystem::path> seen_;   // files given under them
};
}  // namespace

GoodwareResult ScanGoodware(Platform& system, const GoodwareRules& rules,
                            const std::vector<std::string>& paths) {
  GoodwareResult result;
  const unsigned workers = std::clamp(UsableProcessors(), 1u, MaxWorkers);
  {
    GoodwarePool pool(rules, workers, result);
    DistinctFiles files(paths);
    for (const std::string& root : files.roots()) {
      FileTree tree(system, root);
      if (!tree.rootFound()) {
        result.NotFound.push_back(root);
        continue;
      }
      while (std::optional<std::string> file = tree.next()) {
        if (files.first(*file)) pool.submit(system, std::move(*file));
      }
      for (const std::string& directory : tree.unlisted()) pool.unread(directory);
    }
    pool.finish(system);
  }
  std::sort(result.Hits.begin(), result.Hits.end(),
            [](const GoodwareHit& a, const GoodwareHit& b) { return a.Path < b.Path; });
  std::sort(result.Unread.begin(), result.Unread.end());
  std::sort(result.Hashes.begin(), result.Hashes.end());
  return result;
}

#else

// Never reached: this build has no engine to give rules.
GoodwareResult ScanGoodware(Platform&, const GoodwareRules&, const std::vector<std::string>&) {
  return {};
}

#endif

}  // namespace corvelan
