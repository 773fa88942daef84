#include "rules/tree_scan.h"

// Only a build with libyara has rules to scan with; the Windows toolchain
// has no threads of the standard library either.
#ifdef CORVELAN_HAVE_YARA
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/cpu_count.h"
#include "platform/file_tree.h"
#include "support/text.h"
#endif

namespace corvelan {

#ifdef CORVELAN_HAVE_YARA

namespace {
// libyara scans with at most this many threads at once.
constexpr unsigned MaxWorkers = 32;
// Files handed out ahead of the one printed next, per worker: enough to keep
// every worker busy while one slow file holds up the printing.
constexpr std::size_t AheadPerWorker = 64;
constexpr auto ProgressDelay = std::chrono::seconds(1);
constexpr auto ProgressInterval = std::chrono::milliseconds(200);
constexpr auto BreakInterval = std::chrono::milliseconds(100);
constexpr std::uint64_t Megabyte = 1 << 20;

using Clock = std::chrono::steady_clock;

struct Finished {
  std::string Path;
  YaraScan Scan;
};

// Worker threads that scan files in any order; the results are taken back
// in the order the files were handed out.
class ScanPool {
 public:
  ScanPool(const YaraRules& rules, unsigned workers) : rules_(rules) {
    for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
  }
  ~ScanPool() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
      jobs_.clear();
    }
    jobReady_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }
  ScanPool(const ScanPool&) = delete;
  ScanPool& operator=(const ScanPool&) = delete;

  void submit(std::uint64_t index, std::string path) {
    {
      std::lock_guard lock(mutex_);
      jobs_.emplace_back(index, std::move(path));
    }
    jobReady_.notify_one();
  }

  // The result of file `index` once it is there, or nothing after `wait`.
  std::optional<Finished> take(std::uint64_t index, Clock::duration wait) {
    std::unique_lock lock(mutex_);
    if (!scanned_.count(index))
      scanReady_.wait_for(lock, wait, [&] { return scanned_.count(index) > 0; });
    const auto found = scanned_.find(index);
    if (found == scanned_.end()) return std::nullopt;
    Finished result = std::move(found->second);
    scanned_.erase(found);
    return result;
  }

 private:
  void work() {
    while (true) {
      std::pair<std::uint64_t, std::string> job;
      {
        std::unique_lock lock(mutex_);
        jobReady_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
        if (stop_) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      YaraScan scan = rules_.scanFile(job.second);
      {
        std::lock_guard lock(mutex_);
        scanned_.emplace(job.first, Finished{std::move(job.second), std::move(scan)});
      }
      scanReady_.notify_all();
    }
  }

  const YaraRules& rules_;
  std::mutex mutex_;
  std::condition_variable jobReady_, scanReady_;
  std::deque<std::pair<std::uint64_t, std::string>> jobs_;
  std::map<std::uint64_t, Finished> scanned_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

// The line on standard error that shows a long scan going on.
class Progress {
 public:
  explicit Progress(Platform& system)
      : system_(system), shown_(system.stderrIsTerminal()), start_(Clock::now()) {}
  ~Progress() {
    if (!width_) return;
    const std::string blank = "\r" + std::string(width_, ' ') + "\r";
    system_.writeStderr(blank.data(), blank.size());
  }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void update(std::uint64_t files, std::uint64_t bytes) {
    const Clock::time_point now = Clock::now();
    if (!shown_ || now - start_ < ProgressDelay || now - last_ < ProgressInterval) return;
    last_ = now;
    std::string line =
        "\rscanned " + GroupedText(files) + " files, " + GroupedText(bytes / Megabyte) + " MiB";
    width_ = std::max(width_, line.size());
    line.resize(width_, ' ');
    system_.writeStderr(line.data(), line.size());
  }

 private:
  Platform& system_;
  bool shown_;
  Clock::time_point start_;
  Clock::time_point last_{};
  std::size_t width_ = 0;
};

bool IsInput(Platform& system, const std::string& path, const std::vector<std::string>& inputs) {
  return std::any_of(inputs.begin(), inputs.end(),
                     [&](const std::string& input) { return system.sameFile(path, input); });
}

// One path: its files handed to the pool in walk order and printed in it.
void ScanTree(ConsoleState& con, ScanPool& pool, std::size_t ahead, const std::string& root,
              const std::vector<std::string>& inputs, TreeScanTotals& totals) {
  Platform& system = con.System;
  FileTree tree(system, root);
  totals.Paths.push_back({.Root = root});
  TreeScanPath& path = totals.Paths.back();
  if (!tree.rootFound()) {
    WriteProblem(con, root + ": no such file or directory, not scanned");
    return;
  }
  path.Found = true;
  Progress progress(system);
  std::uint64_t handedOut = 0, printed = 0, matches = 0, unreadable = 0, bytes = 0;
  bool walked = false;
  while (true) {
    while (!walked && handedOut - printed < ahead) {
      std::optional<std::string> file = tree.next();
      if (!file) {
        walked = true;
        break;
      }
      pool.submit(handedOut++, std::move(*file));
    }
    if (printed == handedOut) break;
    std::optional<Finished> done = pool.take(printed, BreakInterval);
    system.checkBreak();
    if (!done) continue;
    ++printed;
    bytes += done->Scan.Size;
    if (!done->Scan.Error.empty()) {
      ++unreadable;
      VerboseBullet(con, done->Path + ": " + done->Scan.Error);
    } else if (!done->Scan.Matches.empty()) {
      ++matches;
      DosWrite(con, done->Path + std::string(LineEnd));
      path.Matched.push_back(done->Path);
      if (!IsInput(system, done->Path, inputs)) totals.Strangers.push_back(done->Path);
    }
    progress.update(printed, bytes);
  }
  for (const std::string& directory : tree.unlisted()) {
    ++unreadable;
    VerboseBullet(con, directory + ": the directory could not be read");
  }
  std::string summary =
      GroupedText(matches) + " of " + GroupedText(printed) + " files under " + root + " match";
  if (unreadable > 0) summary += " (" + GroupedText(unreadable) + " could not be read)";
  WriteBullet(con, summary);
  path.Files = printed;
  path.Matches = matches;
  path.Unreadable = unreadable;
  totals.Files += printed;
  totals.Matches += matches;
  totals.Unreadable += unreadable;
}
}  // namespace

TreeScanTotals ScanTrees(ConsoleState& con, const YaraRules& rules,
                         const std::vector<std::string>& paths,
                         const std::vector<std::string>& inputs) {
  const unsigned workers = std::clamp(UsableProcessors(), 1u, MaxWorkers);
  ScanPool pool(rules, workers);
  TreeScanTotals totals;
  for (const std::string& path : paths) {
    ScanTree(con, pool, workers * AheadPerWorker, path, inputs, totals);
  }
  return totals;
}

#else

// Never reached: Compile gives no rules object in this build.
TreeScanTotals ScanTrees(ConsoleState&, const YaraRules&, const std::vector<std::string>&,
                         const std::vector<std::string>&) {
  return {};
}

#endif

}  // namespace corvelan
