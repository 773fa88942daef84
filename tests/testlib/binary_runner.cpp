/*
 * Runs a program as a child process with its standard streams on pipes, and picks apart the text
 * it prints. RunCorvelan only puts the binary's path in front of the arguments; RunTool does the
 * work: fork, set up the child, feed and drain the pipes in one poll loop, then collect the exit
 * status. TempDir supplies the files for a run, and StartPositions needs the same TempDir to turn
 * full paths in the output back into the names a test used.
 */
#include "testlib/binary_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>

namespace corvelan::testing {

TempDir::TempDir() {
  char pattern[] = "/tmp/corvelan-test-XXXXXX";
  // mkdtemp replaces the X's in place, so the pattern must be a writable array, and the result is
  // copied to path_ before that array goes away.
  const char* made = ::mkdtemp(pattern);
  if (made == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = made;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor, which
  // would end the test program.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void TempDir::write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
  write(name, std::string(bytes.begin(), bytes.end()));
}

void TempDir::write(const std::string& name, const std::string& bytes) const {
  const std::filesystem::path full = std::filesystem::path(path_) / name;
  // A name such as "a/b.bin" may need its subdirectory first. Names must be relative, since an
  // absolute one would replace path_ in the join.
  std::filesystem::create_directories(full.parent_path());
  std::ofstream file(full, std::ios::binary);
  file << bytes;
}

std::string TempDir::read(const std::string& name) const {
  // A file that cannot be opened reads as an empty string; exists tells the two cases apart.
  std::ifstream file(std::filesystem::path(path_) / name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

bool TempDir::exists(const std::string& name) const {
  return std::filesystem::exists(std::filesystem::path(path_) / name);
}

std::string CorvelanBinary() { return CORVELAN_BINARY; }

namespace {
constexpr int InterruptIntervalMs = 50;
constexpr int InterruptAttempts = 200;

// Whether the process catches SIGINT yet (its handler is installed).
bool CatchesInterrupt(pid_t pid) {
  // The SigCgt line is a hexadecimal mask in which bit n - 1 stands for signal n. SIGINT is 2, so
  // a mask of 2 means it is caught. A process that is already gone gives no line and so false.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigCgt:", 0) != 0) continue;
    std::istringstream mask(line.substr(7));
    unsigned long long bits = 0;
    mask >> std::hex >> bits;
    return (bits & (1ull << (SIGINT - 1))) != 0;
  }
  return false;
}
}  // namespace

BinaryResult RunCorvelan(const std::vector<std::string>& args, const BinaryOptions& options) {
  std::vector<std::string> argv{CorvelanBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunTool(argv, options);
}

BinaryResult RunTool(const std::vector<std::string>& args, const BinaryOptions& options) {
  ::signal(SIGPIPE, SIG_IGN);  // the child may exit without reading its input
  int outPipe[2], errPipe[2], inPipe[2];
  if (::pipe(outPipe) != 0 || ::pipe(errPipe) != 0 || ::pipe(inPipe) != 0) {
    throw std::runtime_error("pipe failed");
  }
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(inPipe[0], 0);
    ::dup2(outPipe[1], 1);
    ::dup2(errPipe[1], 2);
    // Only the copies on 0, 1 and 2 may stay open. If the child kept the write end of its own
    // input, it would never see end of file there; the parent closes the child's ends of the pipes
    // for the same reason.
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1], inPipe[0], inPipe[1]}) {
      ::close(fd);
    }
    // After the fork the child can report trouble only by its exit code: 126 for a directory it
    // cannot enter, 127 for a program it cannot start.
    if (!options.directory.empty() && ::chdir(options.directory.c_str()) != 0) ::_exit(126);
    ::unsetenv("CORVELAN_CONSOLE");
    if (options.dosConsole) ::setenv("CORVELAN_CONSOLE", "dos", 1);
    // Applied last, so an entry for CORVELAN_CONSOLE here overrides dosConsole.
    for (const auto& [key, value] : options.env) ::setenv(key.c_str(), value.c_str(), 1);
    std::vector<std::string> words = args;
    std::vector<char*> argv;
    for (auto& a : words) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  ::close(inPipe[0]);
  std::size_t written = 0;
  BinaryResult result;
  // Feed stdin and drain both outputs together so no pipe fills up.
  bool inOpen = true, outOpen = true, errOpen = true;
  // Closing at once gives the child an immediate end of input. For an interrupt run the pipe stays
  // open, so a child waiting for input goes on waiting.
  if (options.input.empty() && !options.interrupt) {
    ::close(inPipe[1]);
    inOpen = false;
  }
  int attempts = 0;
  while (outOpen || errOpen) {
    pollfd fds[3];
    int n = 0;
    if (outOpen) fds[n++] = {outPipe[0], POLLIN, 0};
    if (errOpen) fds[n++] = {errPipe[0], POLLIN, 0};
    // Once all input is written the pipe is left out of the poll; it would report room every time
    // and turn the wait into a busy loop.
    const bool feeding = inOpen && written < options.input.size();
    if (feeding) fds[n++] = {inPipe[1], POLLOUT, 0};
    // Before the handler is installed, SIGINT would simply kill the child. The child is not reaped
    // until after the loop, so its pid cannot yet belong to another process.
    if (options.interrupt) {
      if (++attempts > InterruptAttempts) ::kill(pid, SIGKILL);
      if (CatchesInterrupt(pid)) ::kill(pid, SIGINT);
    }
    if (::poll(fds, static_cast<nfds_t>(n), options.interrupt ? InterruptIntervalMs : -1) < 0) {
      break;
    }
    for (int i = 0; i < n; ++i) {
      // A hang-up also sets revents, without POLLIN; the read below then returns 0 and closes that
      // output.
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == inPipe[1]) {
        const ssize_t w =
            ::write(inPipe[1], options.input.data() + written, options.input.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        if (w <= 0 || (written == options.input.size() && !options.interrupt)) {
          ::close(inPipe[1]);
          inOpen = false;
        }
        continue;
      }
      char buffer[65536];
      const ssize_t r = ::read(fds[i].fd, buffer, sizeof buffer);
      if (r <= 0) {
        ::close(fds[i].fd);
        (fds[i].fd == outPipe[0] ? outOpen : errOpen) = false;
      } else {
        (fds[i].fd == outPipe[0] ? result.out : result.err)
            .append(buffer, static_cast<std::size_t>(r));
      }
    }
  }
  if (inOpen) ::close(inPipe[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by SIGKILL (9) gives 137.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::string RandomBytes(std::size_t size, unsigned seed) {
  // The standard fixes the output of mt19937, so a seed gives the same bytes with any library.
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

bool OnPath(const std::string& tool) {
  return std::system(("command -v '" + tool + "' >/dev/null 2>&1").c_str()) == 0;
}

long FirstStartPosition(const std::string& out) {
  const std::string marker = "start comparing at [";
  const std::size_t at = out.find(marker);
  // stol stops at the first character after the digits, so "[123 / ..." gives 123.
  return at == std::string::npos ? -1 : std::stol(out.substr(at + marker.size()));
}

std::map<std::string, long> StartPositions(const std::string& out, const TempDir& dir) {
  const std::string marker = ": start comparing at [";
  std::map<std::string, long> starts;
  for (const std::string& line : Lines(out)) {
    const std::size_t at = line.find(marker);
    const std::size_t name = line.find(dir.path() + "/");
    if (at == std::string::npos || name == std::string::npos) continue;
    // With dir "/tmp/x", the line "/tmp/x/a.exe: start comparing at [123 / ..." gives the entry
    // "a.exe" = 123; the 1 skips the slash. A later line for the same file replaces the earlier
    // value.
    const std::size_t begin = name + dir.path().size() + 1;
    starts[line.substr(begin, at - begin)] = std::stol(line.substr(at + marker.size()));
  }
  return starts;
}

std::vector<std::string> Lines(const std::string& out) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // "a\r\n\nb\n" gives "a", "" and "b": empty lines count, but a final line end does not start
  // another line.
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    std::size_t stop = end;
    if (stop > start && out[stop - 1] == '\r') --stop;
    lines.push_back(out.substr(start, stop - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace corvelan::testing
