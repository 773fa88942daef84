// What a user finds after a run that was stopped or met a fault, on the real
// operating system: every output whole or absent, an old file whole until its
// replacement is, and a clear error for each bad input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "testlib/binary_runner.h"

namespace corvelan::testing {
namespace {

std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

// The Pascal file of the first `entries` bytes of `bytes` (every position
// equal), closed as the exit handler closes it.
std::string PascalText(const std::string& bytes, std::size_t entries, std::size_t length) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  const std::string indent(8, ' ');
  std::string text = indent;
  for (std::size_t n = 1; n <= entries; ++n) {
    const auto b = static_cast<unsigned char>(bytes[n - 1]);
    text += '$';
    text += Hex[b >> 4];
    text += Hex[b & 15];
    if (n < length) text += ", ";
    if (n % 14 == 0) text += "\r\n" + indent;
  }
  return text + "\r\n";
}

// The names in `dir` that a run left besides `expected`: temporary files above all.
std::vector<std::string> Leftovers(const TempDir& dir, const std::vector<std::string>& expected) {
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (std::find(expected.begin(), expected.end(), name) == expected.end()) left.push_back(name);
  }
  return left;
}

// The program started in `dir` with its standard output on a pipe that the
// test reads at its own pace (or not at all), and standard error to a file.
class Child {
 public:
  Child(const TempDir& dir, const std::vector<std::string>& args) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      const int err = ::open((dir / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(err, 2);
      ::close(out[0]);
      ::close(out[1]);
      if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
      ::setenv("CORVELAN_CONSOLE", "dos", 1);
      std::vector<std::string> words = {CorvelanBinary()};
      words.insert(words.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (auto& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    out_ = out[0];
  }
  ~Child() {
    if (out_ >= 0) ::close(out_);
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Reads standard output until `bytes` have come (false at its end).
  bool readAtLeast(std::size_t bytes) {
    char buffer[65536];
    while (read_ < bytes) {
      const ssize_t n = ::read(out_, buffer, sizeof buffer);
      if (n <= 0) return false;
      read_ += static_cast<std::size_t>(n);
    }
    return true;
  }
  void signal(int number) const { ::kill(pid_, number); }
  // Reads the rest of standard output and gives the exit code, -1 when the
  // program has not ended within `seconds`.
  int finish(bool drain, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    char buffer[65536];
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return status_;
      }
      pollfd request{out_, POLLIN, 0};
      if (drain && ::poll(&request, 1, 10) == 1) {
        if (::read(out_, buffer, sizeof buffer) <= 0) drain = false;
      } else {
        ::usleep(10000);
      }
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::size_t read_ = 0;
  int status_ = -1;
};

const std::string OldRule = "rule old { condition: true }\n";

// A pair of equal files whose listing runs to hundreds of megabytes, so that
// a signal sent while the test reads it always finds the run in the walk.
struct LongRun {
  TempDir dir;
  std::string bytes = RandomBytes(8 << 20, 20);
  static constexpr std::size_t PasLength = 1 << 20;
  LongRun() {
    dir.write("big1.dll", bytes);
    dir.write("big2.dll", bytes);
    dir.write("a.yar", OldRule);
  }
  std::vector<std::string> args(const std::vector<std::string>& more = {}) const {
    // A rule run writes the Pascal file it names,
    // and shows its listing only when asked.
    std::vector<std::string> words = {"/NOHEAD", "/OVER", "/NAME_outexe.inc", "--listing",
                                      "/PASLEN" + std::to_string(PasLength)};
    words.insert(words.end(), more.begin(), more.end());
    words.insert(words.end(), {"--yara=a.yar", "--", "big1.dll", "big2.dll"});
    return words;
  }
};

TEST(FaultsEndToEnd, StopSignalsDuringTheWalkLeaveWholeFilesAndTheOldRule) {
  for (const int number : {SIGTERM, SIGHUP, SIGINT}) {
    for (const std::size_t after : {std::size_t{4096}, std::size_t{40} << 20}) {
      SCOPED_TRACE("signal " + std::to_string(number) + " after " + std::to_string(after));
      LongRun run;
      run.dir.write("_outexe.inc", "old signature\r\n");
      Child child(run.dir, run.args());
      ASSERT_TRUE(child.readAtLeast(after));
      child.signal(number);
      EXPECT_EQ(child.finish(true, 30), 255);
      // The rules come after the walk: the old one is untouched.
      EXPECT_EQ(run.dir.read("a.yar"), OldRule);
      // The Pascal file is kept as at any ending, whole as far as the walk went.
      const std::string pas = run.dir.read("_outexe.inc");
      const std::size_t entries = static_cast<std::size_t>(std::count(pas.begin(), pas.end(), '$'));
      EXPECT_GT(entries, 0u);
      EXPECT_EQ(pas, PascalText(run.bytes, entries, LongRun::PasLength));
      EXPECT_EQ(Leftovers(run.dir, {"big1.dll", "big2.dll", "a.yar", "_outexe.inc", "stderr.txt"}),
                std::vector<std::string>{});
    }
  }
}

TEST(FaultsEndToEnd, AStopSignalIsSeenWhileStandardOutputIsBlocked) {
  LongRun run;
  Child child(run.dir, run.args());
  // Nobody reads: the run soon waits in a write to the full pipe.
  ::usleep(300000);
  child.signal(SIGTERM);
  EXPECT_EQ(child.finish(false, 10), 255);
  EXPECT_EQ(run.dir.read("a.yar"), OldRule);
  const std::string pas = run.dir.read("_outexe.inc");
  const std::size_t entries = static_cast<std::size_t>(std::count(pas.begin(), pas.end(), '$'));
  EXPECT_EQ(pas, PascalText(run.bytes, entries, LongRun::PasLength));
}

}  // namespace
}  // namespace corvelan::testing
