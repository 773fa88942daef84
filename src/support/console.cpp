/*
 * Formats the run's messages and records its problems. Ordinary text goes to the stream that
 * Messages() selects; problem lines may also be echoed to standard error, and are kept as warnings
 * or as the final error for the report. The routines that end the run write and record everything
 * first, because Halt throws and nothing after it runs. Texts here are CP437 with CR LF line ends,
 * which the streams convert where needed.
 */
#include "support/console.h"

#include <algorithm>

#include "support/halt.h"
#include "support/text.h"

namespace corvelan {

namespace {
constexpr std::size_t RuleLength = 76;
// DOS paths never reached 67 characters, where its reports cut them; host
// paths do, and a cut name would point at a file that does not exist.
constexpr std::size_t IoNameLimit = MaxTextLength;

struct IoText {
  int code;
  std::string_view text;
};

constexpr IoText IoTexts[] = {
    {1, "Invalid function number"},
    {2, "File not found"},
    {3, "Path not found"},
    {4, "Too many open files"},
    {5, "File access denied"},
    {6, "Invalid file handle"},
    {12, "Invalid file access code"},
    {15, "Invalid drive number"},
    {16, "Cannot remove current directory"},
    {17, "Cannot rename across drives"},
    {18, "No more files"},
    {100, "Disk read error"},
    {101, "Disk write error"},
    {102, "File not assigned"},
    {103, "File not open"},
    {104, "File not open for input"},
    {105, "File not open for output"},
    {106, "Invalid numeric format"},
    {150, "Disk is write-protected"},
    {151, "Bad drive request struct length"},
    {152, "Drive not ready"},
    {154, "CRC error in data"},
    {156, "Disk seek error"},
    {157, "Unknown media type"},
    {158, "Sector not found"},
    {159, "Printer out of paper"},
    {160, "Device write fault"},
    {161, "Device read fault"},
    {162, "Hardware failure"},
};
}  // namespace

// Members are initialised in the order of their declaration, so Console must stay declared before
// ErrorConsole, which takes its dialect from it. Standard output flushes at each line end only on
// a terminal.
ConsoleState::ConsoleState(Platform& system)
    : System(system),
      Console(system, DialectFromEnvironment(system), system.stdoutIsTerminal()),
      // Standard error is unbuffered by custom: every line leaves at once.
      ErrorConsole(system, Console.dialect(), true, ConsoleTarget::Stderr) {}

const std::string& RuleLine() {
  static const std::string rule(RuleLength, '\xC4');
  return rule;
}

void DosWrite(ConsoleState& con, std::string_view text) { con.Messages().write(text); }

// The line is joined before it is written, so a line-flushing stream sees the bullet, text and
// line end in a single write.
void WriteBullet(ConsoleState& con, std::string_view text) {
  std::string line;
  line.reserve(Bullet.size() + text.size() + LineEnd.size());
  line.append(Bullet).append(text).append(LineEnd);
  con.Messages().write(line);
}

void WriteNewLine(ConsoleState& con) { con.Messages().write(LineEnd); }

void VerboseWrite(ConsoleState& con, std::string_view text) {
  if (con.ExtendedOutput) DosWrite(con, text);
}

void VerboseBullet(ConsoleState& con, std::string_view text) {
  if (con.ExtendedOutput) WriteBullet(con, text);
}

void VerboseNewLine(ConsoleState& con) {
  if (con.ExtendedOutput) WriteNewLine(con);
}

// The dash follows the bullet's own trailing space, so the detail stands indented under the bullet
// lines.
void VerboseDetail(ConsoleState& con, std::string_view text) {
  if (con.ExtendedOutput) WriteBullet(con, std::string(" - ").append(text));
}

namespace {
void Show(ConsoleState& con, std::string_view lines) {
  con.Messages().write(lines);
  // Under /BIN the messages are on standard error already.
  if (con.EchoProblems && !con.MessagesToStderr) con.ErrorConsole.write(lines);
}

std::string BulletText(std::string_view text) {
  std::string line;
  line.reserve(Bullet.size() + text.size() + LineEnd.size());
  return line.append(Bullet).append(text).append(LineEnd);
}
}  // namespace

// Shows the lines unchanged, then splits them at CR LF to record each as a warning without its
// bullet. Two bullet lines "a" and "b" in one call become the two entries "a" and "b"; empty lines
// leave no entry.
void WriteProblemLines(ConsoleState& con, std::string_view lines) {
  Show(con, lines);
  for (std::size_t at = 0; at < lines.size();) {
    // A last line without a line end makes find return npos; the clamp takes the rest of the text,
    // and the step below then moves `at` past the end and stops the loop.
    const std::size_t end = std::min(lines.find(LineEnd, at), lines.size());
    std::string_view line = lines.substr(at, end - at);
    if (line.starts_with(Bullet)) line.remove_prefix(Bullet.size());
    if (!line.empty()) con.Warnings.emplace_back(line);
    at = end + LineEnd.size();
  }
}

void WriteProblem(ConsoleState& con, std::string_view text) {
  WriteProblemLines(con, BulletText(text));
}

// Keeps `error` apart from the lines shown, so the report gets the bare message without bullets or
// the closing line.
void WriteErrorLines(ConsoleState& con, std::string_view lines, std::string_view error) {
  Show(con, lines);
  con.Error = error;
}

void FatalError(ConsoleState& con, std::string_view message) {
  WriteErrorLines(con, BulletText(message) + BulletText("Aborting Corvelan"), message);
  Halt(exit_code::Fatal);
}

void FatalError(ConsoleState& con, std::string_view message, std::string_view hint) {
  WriteErrorLines(con, BulletText(message) + BulletText(hint) + BulletText("Aborting Corvelan"),
                  message);
  Halt(exit_code::Fatal);
}

// `cause` must equal the recorded warning exactly, without bullet and line end. It must not view
// an entry of con.Warnings, since that entry is erased before `cause` is used again. The search
// runs from the back, so of equal warnings the latest goes; if none is found, the list stays as it
// is.
void FatalErrorAfterCause(ConsoleState& con, std::string_view cause, std::string_view message) {
  // The cause is the error, not a warning of its own.
  const auto shown = std::find(con.Warnings.rbegin(), con.Warnings.rend(), cause);
  // The base of a reverse iterator lies one element behind the one it denotes. With warnings a, b,
  // c and a match on b, shown.base() is at c, and only the step by one reaches b.
  if (shown != con.Warnings.rend()) con.Warnings.erase(std::next(shown).base());
  WriteErrorLines(con, BulletText(message) + BulletText("Aborting Corvelan"), cause);
  con.ErrorDetail = message;
  Halt(exit_code::Fatal);
}

// A code without an entry is shown as a signed 16-bit number, so 40000 gives "Unknown IO Error
// #-25536".
std::string IoErrorMessage(int code) {
  for (const IoText& entry : IoTexts) {
    if (entry.code == code) return std::string(entry.text);
  }
  return "Unknown IO Error #" + DecText(static_cast<std::int16_t>(code));
}

// Writes no line end, which is left to the caller; code 0 writes nothing.
void IoErrorText(ConsoleState& con, int code) {
  if (code == 0) return;
  DosWrite(con, "IO error: ");
  DosWrite(con, IoErrorMessage(code));
}

// Returns only for code 0. Otherwise the I/O code itself becomes the exit code: code 2 with
// "a.exe" reports "IO error: File not found - a.exe" and halts with 2. An empty name drops the
// dash as well.
void CheckIo(ConsoleState& con, int code, std::string_view fileName) {
  if (code == 0) return;
  std::string line = "IO error: " + IoErrorMessage(code);
  const std::string_view name = fileName.substr(0, IoNameLimit);
  if (!name.empty()) line.append(" - ").append(name);
  WriteErrorLines(con, line + std::string(LineEnd), line);
  Halt(code);
}

std::string SegOfsText(std::uint16_t segment, std::uint16_t offset) {
  return HexWord(segment) + "h:" + HexWord(offset) + "h";
}

std::string DoesNotHaveText(std::string_view name) {
  return std::string("does not have any ").append(name);
}

}  // namespace corvelan
