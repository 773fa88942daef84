/*
 * Runs a program on a pseudo-terminal and lets a test type, wait for output and inspect the
 * terminal's state. The constructor forks the program; waitFor and finish collect what it writes
 * through readSome into out_, where seen_ marks how far the test has waited. The parent keeps its
 * own slave descriptor open, so the mode and unread input can still be queried after the program
 * has ended.
 */
#include "testlib/pty_session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace corvelan::testing {

namespace {
// Generous: only a hung program ever gets near it.
constexpr auto Patience = std::chrono::seconds(20);

// Compares just the flags and the two read limits listed; baud rate, c_cflag and the other control
// characters may differ unnoticed.
bool SameMode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
         a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

}  // namespace

PtySession::PtySession(const std::vector<std::string>& command, std::optional<std::string> input,
                       const std::map<std::string, std::string>& env) {
  if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
    throw std::runtime_error("openpty failed");
  }
  // With OPOST on, a written "\n" would arrive as "\r\n". initial_ is read after the change, so
  // modeRestored() compares with the mode the program was started in.
  termios mode{};
  ::tcgetattr(slave_, &mode);
  mode.c_oflag &= static_cast<tcflag_t>(~OPOST);  // see the bytes exactly as written
  ::tcsetattr(slave_, TCSANOW, &mode);
  ::tcgetattr(slave_, &initial_);

  int inPipe[2] = {-1, -1};
  if (input && ::pipe(inPipe) != 0) throw std::runtime_error("pipe failed");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  // setsid comes first because only a session leader can take a controlling terminal.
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
    // The child leaves by _exit, so it does not run the test process's exit handlers; finish()
    // reports 126 for a failed chdir and 127 for a failed exec.
    if (::chdir(dir_.path().c_str()) != 0) ::_exit(126);
    ::setenv("CORVELAN_CONSOLE", "dos", 1);
    // Applied last and overwriting, so `env` can also replace CORVELAN_CONSOLE.
    for (const auto& [key, value] : env) ::setenv(key.c_str(), value.c_str(), 1);
    std::vector<std::string> all = command;
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  if (input) {
    ::close(inPipe[0]);
    ::signal(SIGPIPE, SIG_IGN);
    // With SIGPIPE ignored, a program that ended without reading makes this write fail instead of
    // killing the tests.
    const ssize_t written = ::write(inPipe[1], input->data(), input->size());
    ::close(inPipe[1]);
    if (written != static_cast<ssize_t>(input->size())) throw std::runtime_error("write failed");
  }
}

PtySession::~PtySession() {
  // After finish() has reaped the program its pid may belong to another process, so it must not be
  // signalled.
  if (pid_ > 0 && !exited_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  ::close(master_);
  ::close(slave_);
}

void PtySession::waitFor(const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + Patience;
  while (out_.find(text, seen_) == std::string::npos) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "waiting for: " << text;
    readSome(100);
  }
  // Moves past the match, so the same text must appear again to satisfy the next wait: in "a>b>",
  // two waits for ">" leave seen_ at 2 and then 4.
  seen_ = out_.find(text, seen_) + text.size();
}

void PtySession::waitForKeyMode() {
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

// In line mode the terminal holds bytes back until a line end, so wait for key mode before sending
// a single key.
void PtySession::press(const std::string& bytes) {
  ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

int PtySession::finish() {
  const auto deadline = std::chrono::steady_clock::now() + Patience;
  int status = 0;
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the program did not end";
      return -1;
    }
    // Reading while waiting keeps the program from blocking on a full terminal buffer.
    readSome(50);
  }
  exited_ = true;
  while (readSome(0)) {
  }
  // A program killed by signal 9 gives 137, as in a shell.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool PtySession::modeRestored() const {
  termios now{};
  ::tcgetattr(slave_, &now);
  return SameMode(now, initial_);
}

int PtySession::unreadInput() const {
  int n = 0;
  ::ioctl(slave_, FIONREAD, &n);
  return n;
}

bool PtySession::readSome(int milliseconds) {
  pollfd request{master_, POLLIN, 0};
  if (::poll(&request, 1, milliseconds) != 1 || (request.revents & POLLIN) == 0) return false;
  char buffer[4096];
  const ssize_t n = ::read(master_, buffer, sizeof buffer);
  if (n <= 0) return false;
  out_.append(buffer, static_cast<std::size_t>(n));
  return true;
}

}  // namespace corvelan::testing
