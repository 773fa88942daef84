// The interactive help on a real pseudo-terminal, as a person at the keyboard
// would use it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "testlib/binary_runner.h"

namespace corvelan::testing {
namespace {

const std::string Prompt = " \xFE Your selection: ( )\b\b";
// Generous: only a hung program ever gets near it.
constexpr auto Patience = std::chrono::seconds(20);

bool SameMode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
         a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

// The built binary with a pseudo-terminal as its controlling terminal and
// standard output. The test keeps the terminal side open to read its mode.
class PtySession {
 public:
  // `input`: when set, standard input is a pipe holding these bytes instead of the terminal.
  explicit PtySession(const std::vector<std::string>& args,
                      std::optional<std::string> input = std::nullopt) {
    if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
      throw std::runtime_error("openpty failed");
    }
    termios mode{};
    ::tcgetattr(slave_, &mode);
    mode.c_oflag &= static_cast<tcflag_t>(~OPOST);  // see the bytes exactly as written
    ::tcsetattr(slave_, TCSANOW, &mode);
    ::tcgetattr(slave_, &initial_);

    int inPipe[2] = {-1, -1};
    if (input && ::pipe(inPipe) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::setsid();
      ::ioctl(slave_, TIOCSCTTY, 0);
      ::dup2(input ? inPipe[0] : slave_, 0);
      ::dup2(slave_, 1);
      ::dup2(slave_, 2);
      ::close(master_);
      if (slave_ > 2) ::close(slave_);
      if (input) {
        ::close(inPipe[0]);
        ::close(inPipe[1]);  // or the program never sees the end of its input
      }
      if (::chdir(dir_.path().c_str()) != 0) ::_exit(126);
      ::setenv("CORVELAN_CONSOLE", "dos", 1);
      std::vector<std::string> all{CorvelanBinary()};
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (auto& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    if (input) {
      ::close(inPipe[0]);
      ::signal(SIGPIPE, SIG_IGN);
      const ssize_t written = ::write(inPipe[1], input->data(), input->size());
      ::close(inPipe[1]);
      if (written != static_cast<ssize_t>(input->size())) throw std::runtime_error("write failed");
    }
  }

  ~PtySession() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(master_);
    ::close(slave_);
  }
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Reads until `text` appears after everything already waited for.
  void waitFor(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + Patience;
    while (out_.find(text, seen_) == std::string::npos) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "waiting for: " << text;
      readSome(100);
    }
    seen_ = out_.find(text, seen_) + text.size();
  }

  // Waits until the program has switched the terminal to read one key.
  void waitForKeyMode() {
    const auto deadline = std::chrono::steady_clock::now() + Patience;
    termios mode{};
    for (;;) {
      ::tcgetattr(slave_, &mode);
      if ((mode.c_lflag & ICANON) == 0) break;
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "terminal never left line mode";
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(mode.c_lflag & ECHO, 0u);
  }

  void press(const std::string& bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Waits for the program to end; gives its exit code.
  int finish() {
    const auto deadline = std::chrono::steady_clock::now() + Patience;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the program did not end";
        return -1;
      }
      readSome(50);
    }
    exited_ = true;
    while (readSome(0)) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  bool modeRestored() const {
    termios now{};
    ::tcgetattr(slave_, &now);
    return SameMode(now, initial_);
  }

  // Bytes typed that the program left unread, for whoever reads the terminal next.
  int unreadInput() const {
    int n = 0;
    ::ioctl(slave_, FIONREAD, &n);
    return n;
  }

  const std::string& out() const { return out_; }
  // Everything after the last text waited for.
  std::string rest() const { return out_.substr(seen_); }

 private:
  bool readSome(int milliseconds) {
    pollfd request{master_, POLLIN, 0};
    if (::poll(&request, 1, milliseconds) != 1 || (request.revents & POLLIN) == 0) return false;
    char buffer[4096];
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) return false;
    out_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  TempDir dir_;
  int master_ = -1;
  int slave_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  termios initial_{};
  std::string out_;
  std::size_t seen_ = 0;
};

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

TEST(HelpOnTerminal, MenuKeysShowTheirListingsAndTheMenuReturns) {
  struct Step {
    std::string key;
    std::vector<std::string> headings;
  };
  const std::string options = "Available options:";
  const std::string methods = "Available methods:";
  const std::string macros = "Available macro commands (case sensitive):";
  const Step steps[] = {
      {"1", {options}},
      {"2", {methods}},
      {"3", {macros}},
      {"4", {options, methods, macros}},
  };
  PtySession session({});
  session.waitFor("Interactive Corvelan help system:");
  session.waitFor(Prompt);
  for (const Step& step : steps) {
    session.waitForKeyMode();
    session.press(step.key);
    session.waitFor(step.key + "\r\n");
    session.waitFor(Prompt);
    const std::string shown = session.out().substr(session.out().rfind(step.key + "\r\n"));
    std::size_t at = 0;
    for (const std::string& heading : step.headings) {
      at = shown.find(heading, at);
      EXPECT_NE(at, std::string::npos) << "key " << step.key << ": " << heading;
    }
    EXPECT_EQ(Count(shown, "Available"), step.headings.size()) << "key " << step.key;
  }
  session.waitForKeyMode();
  session.press("q");
  EXPECT_EQ(session.finish(), 1);
  EXPECT_TRUE(session.modeRestored());
}

TEST(HelpOnTerminal, OtherKeysLeaveAfterTheirEcho) {
  struct Case {
    const char* name;
    std::string typed;
    std::string echoed;
  };
  const Case cases[] = {
      {"q", "q", "q"},
      {"Enter", "\r", "\r"},
      {"Escape", "\x1B", "\x1B"},
      {"CursorUp", "\x1B[A", std::string(1, '\0')},
      {"accented letter in UTF-8", "\xC3\xA9", "\x82"},
      {"letter that code page 437 lacks", "\xC5\x93", "?"},
  };
  for (const Case& c : cases) {
    PtySession session({"/NOHEAD"});
    session.waitFor(Prompt);
    session.waitForKeyMode();
    session.press(c.typed);
    EXPECT_EQ(session.finish(), 1) << c.name;
    EXPECT_EQ(session.rest(), c.echoed + "\r\n \xFE \r\n") << c.name;
    EXPECT_EQ(Count(session.out(), Prompt), 1u) << c.name;
    EXPECT_EQ(session.unreadInput(), 0) << c.name;
    EXPECT_TRUE(session.modeRestored()) << c.name;
  }
}

TEST(HelpOnTerminal, KeysFromAPipeAreSingleBytes) {
  PtySession session({"/NOHEAD"}, std::string("2"));
  EXPECT_EQ(session.finish(), 1);
  EXPECT_EQ(Count(session.out(), Prompt), 2u);
  EXPECT_NE(session.out().find("Available methods:"), std::string::npos);
  // The end of the input is read as the key with code 0.
  EXPECT_EQ(session.out().substr(session.out().rfind(Prompt) + Prompt.size()),
            std::string(1, '\0') + "\r\n \xFE \r\n");
}

TEST(HelpOnTerminal, RedirectedOutputIsRefusedFirst) {
  TempDir dir;
  BinaryOptions options;
  options.directory = dir.path();
  const BinaryResult result = RunCorvelan({"/NOHEAD"}, options);
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(result.out, " \xFE The help system cannot work if the output is redirected ...\r\n");

  const BinaryResult withBanner = RunCorvelan({}, options);
  EXPECT_EQ(withBanner.exitCode, 2);
  const auto lines = Lines(withBanner.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), " \xFE The help system cannot work if the output is redirected ...");
  EXPECT_EQ(withBanner.out.find("Interactive"), std::string::npos);
}

}  // namespace
}  // namespace corvelan::testing
