// A program with a pseudo-terminal as its controlling terminal and standard
// output, as a person at the keyboard runs it.
#pragma once

#include <termios.h>
#include <unistd.h>

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testlib/binary_runner.h"

namespace corvelan::testing {

class PtySession {
 public:
  // `command`: the program and its words, run in a fresh directory with
  // CORVELAN_CONSOLE=dos and `env` added. `input`: when set, standard input
  // is a pipe holding these bytes instead of the terminal.
  explicit PtySession(const std::vector<std::string>& command,
                      std::optional<std::string> input = std::nullopt,
                      const std::map<std::string, std::string>& env = {});
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Reads until `text` appears after everything already waited for.
  void waitFor(const std::string& text);
  // Waits until the program has switched the terminal to read one key.
  void waitForKeyMode();
  void press(const std::string& bytes);
  // Waits for the program to end; gives its exit code.
  int finish();
  bool modeRestored() const;
  // Bytes typed that the program left unread, for whoever reads the terminal next.
  int unreadInput() const;

  const std::string& out() const { return out_; }
  // Everything after the last text waited for.
  std::string rest() const { return out_.substr(seen_); }

 private:
  bool readSome(int milliseconds);

  TempDir dir_;
  int master_ = -1;
  int slave_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  termios initial_{};
  std::string out_;
  std::size_t seen_ = 0;
};

}  // namespace corvelan::testing
