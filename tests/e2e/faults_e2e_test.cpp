// What a user finds after a run that was stopped or met a fault, on the real
// operating system: every output whole or absent, an old file whole until its
// replacement is, and a clear error for each bad input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "testlib/binary_runner.h"
#include "testlib/messages.h"

namespace corvelan::testing {
namespace {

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
        while (drain && take(buffer, sizeof buffer)) {
        }
        return status_;
      }
      pollfd request{out_, POLLIN, 0};
      if (drain && ::poll(&request, 1, 10) == 1) {
        drain = take(buffer, sizeof buffer);
      } else {
        ::usleep(10000);
      }
    }
    return -1;
  }
  // The end of standard output read by finish.
  const std::string& tail() const { return tail_; }

 private:
  // One read into the tail; false at the end of standard output.
  bool take(char* buffer, std::size_t size) {
    const ssize_t n = ::read(out_, buffer, size);
    if (n <= 0) return false;
    tail_.append(buffer, static_cast<std::size_t>(n));
    if (tail_.size() > TailSize) tail_.erase(0, tail_.size() - TailSize);
    return true;
  }
  static constexpr std::size_t TailSize = 4096;
  std::string tail_;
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
  // The text nobody read is lost by the stop, not by a fault of the output.
  EXPECT_EQ(run.dir.read("stderr.txt"), "");
  EXPECT_EQ(run.dir.read("a.yar"), OldRule);
  const std::string pas = run.dir.read("_outexe.inc");
  const std::size_t entries = static_cast<std::size_t>(std::count(pas.begin(), pas.end(), '$'));
  EXPECT_EQ(pas, PascalText(run.bytes, entries, LongRun::PasLength));
}

// Runs a shell command line in `dir`; corvelan's status comes back through
// the file "rc", standard error is in "err.txt".
int Shell(const TempDir& dir, const std::string& commandLine) {
  const std::string command = "cd '" + dir.path() + "' && CORVELAN_CONSOLE=dos bash -c '" +
                              commandLine + " 2> err.txt; echo $? > rc'";
  if (std::system(command.c_str()) != 0) return -1;
  return std::atoi(dir.read("rc").c_str());
}

TEST(FaultsEndToEnd, AFailedWriteToStandardOutputIsAnErrorWithOneLine) {
  TempDir dir;
  const std::string bytes = RandomBytes(4096, 3);
  dir.write("a.com", bytes);
  dir.write("b.com", bytes);
  const std::string corvelan = CorvelanBinary() + " /NOCFG ";
  const struct {
    std::string command;
    int code;
    std::string err;
  } cases[] = {
      {"--version > /dev/full", 101, "IO error: Disk write error - standard output\r\n"},
      {"--help > /dev/full", 101, "IO error: Disk write error - standard output\r\n"},
      {"a.com b.com > /dev/full", 101, "IO error: Disk write error - standard output\r\n"},
      // The run's own error keeps its status; the line says what was lost.
      {"/SETIP70000 a.com b.com > /dev/full", 149,
       BulletLine("Invalid value for option SETIP. Valid values are between 0 and 65535.") +
           BulletLine("Aborting Corvelan") + "IO error: Disk write error - standard output\r\n"},
      {"/NOPAS a.com b.com >&-", 6, "IO error: Invalid file handle - standard output\r\n"},
      {"/NOPAS a.com b.com | true", 0, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Shell(dir, corvelan + c.command), c.code) << c.command;
    EXPECT_EQ(dir.read("err.txt"), c.err) << c.command;
  }
}

// A listing into a regular file that meets a file-size limit in the middle:
// the file keeps what fitted, exactly as the whole listing begins, and the run
// ends with the write error as at any failed write.
TEST(FaultsEndToEnd, AListingIntoAFileThatStopsTakingBytesEndsWithTheWriteError) {
  TempDir dir;
  const std::string bytes = RandomBytes(64 << 10, 9);
  dir.write("a.com", bytes);
  dir.write("b.com", bytes);
  const std::string listing = CorvelanBinary() + " /NOCFG /NOPAS a.com b.com";
  ASSERT_EQ(Shell(dir, listing + " | cat > whole.txt"), 0);
  const std::string whole = dir.read("whole.txt");
  // bash counts the limit in KiB: a size inside a write, several writes in.
  constexpr std::size_t Limit = 1000 * 1024;
  ASSERT_GT(whole.size(), 2 * Limit);
  EXPECT_EQ(Shell(dir, "ulimit -f 1000; " + listing + " > part.txt"), 101);
  EXPECT_EQ(dir.read("err.txt"), "IO error: Disk write error - standard output\r\n");
  EXPECT_TRUE(dir.read("part.txt") == whole.substr(0, Limit));
}

TEST(FaultsEndToEnd, InputsThatAreMissingOrNoFilesAreRefusedWithOneLine) {
  TempDir dir;
  dir.write("a.com", RandomBytes(300, 4));
  dir.write("b.com", RandomBytes(300, 4));
  ASSERT_EQ(::mkfifo((dir / "pipe.com").c_str(), 0600), 0);
  const struct {
    std::vector<std::string> args;
    int code;
    std::string line;
  } cases[] = {
      // A rule made from fewer files than named would pass for the family's.
      {{"--yara=r.yar", "--", "a.com", "b.com", "nonexist"},
       2,
       "IO error: File not found - " + (dir / "nonexist")},
      {{"--yara=r.yar", "--", "a.com", "b.com", "/dev/null"},
       2,
       "IO error: File not found - /dev/null"},
      // Without a rule a mask may match nothing, as it always could.
      {{"/NOPAS", "a.com", "b.com", "nonexist"}, 0, ""},
      // A pipe never ends the wait for its bytes: refused before it is read.
      {{"/NOPAS", "a.com", "pipe.com"},
       149,
       Bullet(dir / "pipe.com" + " is not a regular file: only files can be compared.")},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"/NOCFG", "/NOHEAD"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const BinaryResult run = RunCorvelan(args, {.directory = dir.path()});
    EXPECT_EQ(run.exitCode, c.code) << c.line << "\n" << run.out;
    if (!c.line.empty()) {
      EXPECT_NE(run.out.find(c.line + "\r\n"), std::string::npos) << c.line << "\n" << run.out;
    }
    EXPECT_FALSE(dir.exists("r.yar"));
  }
}

TEST(FaultsEndToEnd, AConfigurationFileThatIsAPipeIsNotReadAndCrEndsALine) {
  TempDir dir;
  dir.write("a.com", RandomBytes(300, 5));
  dir.write("b.com", RandomBytes(300, 5));
  ASSERT_EQ(::mkfifo((dir / "CORVELAN.CFG").c_str(), 0600), 0);
  const BinaryResult piped =
      RunCorvelan({"/NOHEAD", "/NOPAS", "a.com", "b.com"}, {.directory = dir.path()});
  EXPECT_EQ(piped.exitCode, 0);
  EXPECT_EQ(Lines(piped.out).front(),
            Bullet("Warning: the configuration file " + (dir / "CORVELAN.CFG") +
                   " is not a regular file and is not read"));

  // A lone CR ends a line, as in DOS text: no name ends in a carriage return.
  std::filesystem::remove(dir / "CORVELAN.CFG");
  dir.write("CORVELAN.CFG", "/NAME = spaced.inc\r/NOHEAD");
  const BinaryResult cr = RunCorvelan({"a.com", "b.com"}, {.directory = dir.path()});
  EXPECT_EQ(cr.exitCode, 0) << cr.out;
  EXPECT_TRUE(dir.exists("SPACED.INC"));
  EXPECT_EQ(Leftovers(dir, {"a.com", "b.com", "CORVELAN.CFG", "SPACED.INC"}),
            std::vector<std::string>{});
  EXPECT_EQ(cr.out.find("Corvelan"), std::string::npos) << "/NOHEAD after the CR was not read";
}

TEST(FaultsEndToEnd, AnInputThatShrinksWhileItIsReadEndsTheRunWithTheReadError) {
  LongRun run;
  Child child(run.dir, run.args());
  ASSERT_TRUE(child.readAtLeast(4096));
  std::filesystem::resize_file(run.dir / "big2.dll", 1 << 20);
  EXPECT_EQ(child.finish(true, 30), 100);
  EXPECT_NE(child.tail().find("IO error: Disk read error - " + (run.dir / "big2.dll")),
            std::string::npos)
      << child.tail();
  EXPECT_EQ(run.dir.read("a.yar"), OldRule);
}

TEST(FaultsEndToEnd, NamesTooLongOrWithControlCharactersAreRefusedBeforeAnythingIsWritten) {
  TempDir dir;
  dir.write("a.com", RandomBytes(300, 6));
  dir.write("b.com", RandomBytes(300, 6));
  const std::string tooLong(300, 'n');
  const struct {
    std::string option;
    std::string line;
  } cases[] = {
      // The word is longer than a switch holds: it was never cut to a shorter name.
      {"/NAME" + std::string(299, 'x') + ".inc",
       "The new Pascal filename is too long: a switch holds at most 255 characters."},
      {"--yara=" + tooLong + ".yar",
       "The output file name " + tooLong +
           ".yar is too long: this file system takes names of at most 255 characters."},
      {"--peid=a\tb.txt", "The output file name a\\x09b.txt holds a control character."},
  };
  for (const auto& c : cases) {
    const BinaryResult run = RunCorvelan({"/NOCFG", "/NOHEAD", c.option, "--", "a.com", "b.com"},
                                         {.directory = dir.path()});
    EXPECT_EQ(run.exitCode, 149) << c.option;
    EXPECT_NE(run.out.find(Bullet(c.line)), std::string::npos) << run.out;
    EXPECT_EQ(Leftovers(dir, {"a.com", "b.com"}), std::vector<std::string>{}) << c.option;
  }
}

TEST(FaultsEndToEnd, TwoRunsWritingOneNameEachLeaveAWholeFile) {
  TempDir dir;
  for (const char* pair : {"x", "y"}) {
    const std::string bytes = RandomBytes(4 << 20, pair[0]);
    dir.write(std::string(pair) + "1.com", bytes);
    dir.write(std::string(pair) + "2.com", bytes);
  }
  const auto args = [](const std::string& pair) {
    return std::vector<std::string>{"/NOCFG",      "/NOHEAD",         "/OVER",
                                    "/PASLEN2000", "/NAMEshared.inc", "--yara=shared.yar",
                                    "--",          pair + "1.com",    pair + "2.com"};
  };
  std::map<std::string, std::pair<std::string, std::string>> alone;
  for (const std::string pair : {"x", "y"}) {
    Child child(dir, args(pair));
    ASSERT_EQ(child.finish(true, 60), 0);
    alone[pair] = {dir.read("shared.inc"), dir.read("shared.yar")};
  }
  for (int round = 0; round < 3; ++round) {
    Child x(dir, args("x"));
    Child y(dir, args("y"));
    EXPECT_EQ(x.finish(true, 60), 0);
    EXPECT_EQ(y.finish(true, 60), 0);
    const std::string pas = dir.read("shared.inc");
    EXPECT_TRUE(pas == alone["x"].first || pas == alone["y"].first) << "round " << round;
    const std::string yara = dir.read("shared.yar");
    EXPECT_TRUE(yara == alone["x"].second || yara == alone["y"].second) << "round " << round;
  }
  EXPECT_EQ(Leftovers(dir, {"x1.com", "x2.com", "y1.com", "y2.com", "shared.inc", "shared.yar",
                            "stderr.txt"}),
            std::vector<std::string>{});
}

// A small file system of its own that fills up; only where the tests may mount one.
class SmallDisk {
 public:
  explicit SmallDisk(const TempDir& dir) : path_(dir / "disk") {
    std::filesystem::create_directory(path_);
    if (::mount("corvelan-test", path_.c_str(), "tmpfs", 0, "size=256k") != 0) {
      reason_ = std::string("no tmpfs can be mounted here: ") + std::strerror(errno);
    }
  }
  ~SmallDisk() {
    if (reason_.empty()) ::umount(path_.c_str());
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  const std::string& unavailable() const { return reason_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  std::string reason_;
};

TEST(FaultsEndToEnd, AFullDiskKeepsTheOldFilesWholeAndSaysSo) {
  TempDir dir;
  SmallDisk disk(dir);
  if (!disk.unavailable().empty()) {
    std::cout << "[  SKIPPED ] " << disk.unavailable() << "\n";
    GTEST_SKIP() << disk.unavailable();
  }
  const std::string bytes = RandomBytes(1 << 20, 7);
  dir.write("a.com", bytes);
  dir.write("b.com", bytes);
  const std::string oldPas = "        $00\r\n";
  const auto put = [](const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  };
  put(disk / "sig.inc", oldPas);
  put(disk / "a.yar", OldRule);
  // The Pascal file of 100,000 entries needs more than 500 KB.
  const BinaryResult pas = RunCorvelan({"/NOCFG", "/NOHEAD", "/OVER", "/PASLEN100000",
                                        "/NAME" + (disk / "sig.inc"), "--", "a.com", "b.com"},
                                       {.directory = dir.path()});
  EXPECT_EQ(pas.exitCode, 101);
  EXPECT_NE(pas.out.find("IO error: Disk write error - " + (disk / "sig.inc")), std::string::npos)
      << pas.out;
  std::ifstream in(disk / "sig.inc", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), oldPas);

  // The rule file, with the disk filled to its last block beforehand.
  put(disk / "filler", std::string(255 << 10, 'f'));
  const BinaryResult rule = RunCorvelan({"/NOCFG", "/NOHEAD", "/NOPAS", "/OVER",
                                         "--yara=" + (disk / "a.yar"), "--", "a.com", "b.com"},
                                        {.directory = dir.path()});
  EXPECT_EQ(rule.exitCode, 101) << rule.out;
  std::ifstream yara(disk / "a.yar", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(yara), {}), OldRule);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(disk / "")) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.yar", "filler", "sig.inc"}));
}

TEST(FaultsEndToEnd, ADeviceTakesTheOutputDirectlyAndAFullOneIsAWriteError) {
  TempDir dir;
  dir.write("a.com", RandomBytes(300, 8));
  dir.write("b.com", RandomBytes(300, 8));
  const BinaryResult full =
      RunCorvelan({"/NOCFG", "/NOHEAD", "/OVER", "/NAME/dev/full", "a.com", "b.com"},
                  {.directory = dir.path()});
  EXPECT_EQ(full.exitCode, 101);
  EXPECT_NE(full.out.find("IO error: Disk write error - /dev/full"), std::string::npos) << full.out;
  const BinaryResult null = RunCorvelan(
      {"/NOCFG", "/NOHEAD", "/OVER", "/NOPAS", "--yara=/dev/null", "--", "a.com", "b.com"},
      {.directory = dir.path()});
  EXPECT_EQ(null.exitCode, 0) << null.out;
  EXPECT_EQ(Leftovers(dir, {"a.com", "b.com"}), std::vector<std::string>{});
}

}  // namespace
}  // namespace corvelan::testing
