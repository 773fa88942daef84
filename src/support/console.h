// Console reporting: bullet lines, verbose lines, and the two ways a routine
// ends the run with a message (FatalError, CheckIo).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "support/console_stream.h"

namespace corvelan {

// The run's console slice: the host it talks through, the output streams and
// the values every reporting routine consults.
struct ConsoleState {
  explicit ConsoleState(Platform& system);

  Platform& System;
  ConsoleStream Console;
  ConsoleStream ErrorConsole;
  // Under /BIN standard output carries the raw bytes alone, so every message
  // goes to standard error instead.
  bool MessagesToStderr = false;
  ConsoleStream& Messages() { return MessagesToStderr ? ErrorConsole : Console; }
  // At the end of the run: everything still buffered leaves.
  void finish() {
    ErrorConsole.finish();
    Console.finish();
  }
  bool ExtendedOutput = false;
  // Standard output goes to a file or pipe and standard error elsewhere: the
  // error and warning lines are shown there too, or `> out.txt` hides them.
  bool EchoProblems = false;
  // A run that asks for scanner rules (see HostOptions::ruleRun).
  bool RuleRun = false;
  // A rule run shows its result, not the walk: the lines written always that
  // tell of the walk ("Opened file") only under /EXT, the listing only when
  // asked for.
  bool ProgressShown = true;
  bool ListingShown = true;
  // Every warning line and the error that ended the run, as they were shown
  // (without bullet and line end), for the run's report.
  std::vector<std::string> Warnings;
  std::string Error;
  std::string ErrorDetail;  // the line the error's report shows behind it, if any
  // A failed unchecked read (table readers) waits here for the next checked
  // file operation.
  int PendingIoError = 0;
};

inline constexpr std::string_view Bullet = " \xFE ";
inline constexpr std::string_view LineEnd = "\r\n";

// 76 box-drawing characters (CP437 196).
const std::string& RuleLine();

void DosWrite(ConsoleState& con, std::string_view text);
void WriteBullet(ConsoleState& con, std::string_view text);
void WriteNewLine(ConsoleState& con);
void VerboseWrite(ConsoleState& con, std::string_view text);
void VerboseBullet(ConsoleState& con, std::string_view text);
void VerboseNewLine(ConsoleState& con);
void VerboseDetail(ConsoleState& con, std::string_view text);

// A bullet line that reports an error or a warning: written as WriteBullet
// writes it, and echoed to standard error under EchoProblems.
void WriteProblem(ConsoleState& con, std::string_view text);
// Lines of a warning written as they are, echoed likewise.
void WriteProblemLines(ConsoleState& con, std::string_view lines);
// The lines of the report of the error that ends the run, echoed likewise;
// `error` is what the run's report names it.
void WriteErrorLines(ConsoleState& con, std::string_view lines, std::string_view error);

[[noreturn]] void FatalError(ConsoleState& con, std::string_view message);
// The same with a line after the message that says how to mend it.
[[noreturn]] void FatalError(ConsoleState& con, std::string_view message, std::string_view hint);
// The end of a failure whose cause was written as a problem line before
// `message` was known: the console shows `message` as the fatal error, the
// run's report names the cause as its error and `message` as its detail.
[[noreturn]] void FatalErrorAfterCause(ConsoleState& con, std::string_view cause,
                                       std::string_view message);
void CheckIo(ConsoleState& con, int code, std::string_view fileName);
void IoErrorText(ConsoleState& con, int code);
// The text of an I/O code as IoErrorText writes it, without "IO error: ".
std::string IoErrorMessage(int code);

std::string SegOfsText(std::uint16_t segment, std::uint16_t offset);
std::string DoesNotHaveText(std::string_view name);

}  // namespace corvelan
