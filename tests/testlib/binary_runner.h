// Runs the built corvelan binary as a user would, in a directory of its own.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace corvelan::testing {

// A fresh directory under /tmp, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  void write(const std::string& name, const std::vector<std::uint8_t>& bytes) const;
  void write(const std::string& name, const std::string& bytes) const;
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;

 private:
  std::string path_;
};

struct BinaryResult {
  int exitCode = -1;  // 128 + signal when killed by a signal
  std::string out;    // standard output
  std::string err;    // standard error
};

struct BinaryOptions {
  std::string directory;  // working directory; empty = current
  // Every member has an initializer, so that {.directory = ...} names only
  // what differs (and builds with -Werror's missing-initializer check).
  std::map<std::string, std::string> env{};  // added to the environment
  std::string input{};                       // standard input
  bool dosConsole = true;                    // CORVELAN_CONSOLE=dos unless false
  // Ctrl-Break as a user gives it: SIGINT once the program has installed its
  // handler, again every 50 ms until it ends (killed after 10 s). Standard
  // input stays open meanwhile.
  bool interrupt = false;
};

std::string CorvelanBinary();
BinaryResult RunCorvelan(const std::vector<std::string>& args, const BinaryOptions& options = {});
// Runs another program (looked up on PATH), such as an assembler the tests use.
BinaryResult RunTool(const std::vector<std::string>& argv, const BinaryOptions& options = {});

// Whether a program of this name is found on PATH.
bool OnPath(const std::string& tool);

// The first position a run reports with "start comparing at", or -1.
long FirstStartPosition(const std::string& out);

// Every file's start position that a run with /EXT reports, by the file's
// name within `dir` ("<dir>/<name>: start comparing at [123 / ...").
std::map<std::string, long> StartPositions(const std::string& out, const TempDir& dir);

// Bytes from a fixed seed: the same test files on every run.
std::string RandomBytes(std::size_t size, unsigned seed);

// Splits output into lines at "\r\n" (or "\n"), without the line ends.
std::vector<std::string> Lines(const std::string& out);

}  // namespace corvelan::testing
