#include "support/console.h"

#include "app/run.h"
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

const std::string& RuleLine() {
  static const std::string rule(RuleLength, '\xC4');
  return rule;
}

void DosWrite(Run& run, std::string_view text) { run.console.write(text); }

void WriteBullet(Run& run, std::string_view text) {
  std::string line;
  line.reserve(Bullet.size() + text.size() + LineEnd.size());
  line.append(Bullet).append(text).append(LineEnd);
  run.console.write(line);
}

void WriteNewLine(Run& run) { run.console.write(LineEnd); }

void VerboseWrite(Run& run, std::string_view text) {
  if (run.ExtendedOutput) DosWrite(run, text);
}

void VerboseBullet(Run& run, std::string_view text) {
  if (run.ExtendedOutput) WriteBullet(run, text);
}

void VerboseNewLine(Run& run) {
  if (run.ExtendedOutput) WriteNewLine(run);
}

void VerboseDetail(Run& run, std::string_view text) {
  if (run.ExtendedOutput) WriteBullet(run, std::string(" - ").append(text));
}

void FatalError(Run& run, std::string_view message) {
  WriteBullet(run, message);
  WriteBullet(run, "Aborting Corvelan");
  Halt(exit_code::Fatal);
}

std::string IoErrorMessage(int code) {
  for (const IoText& entry : IoTexts) {
    if (entry.code == code) return std::string(entry.text);
  }
  return "Unknown IO Error #" + DecText(static_cast<std::int16_t>(code));
}

void IoErrorText(Run& run, int code) {
  if (code == 0) return;
  DosWrite(run, "IO error: ");
  DosWrite(run, IoErrorMessage(code));
}

void CheckIo(Run& run, int code, std::string_view fileName) {
  if (code == 0) return;
  IoErrorText(run, code);
  const std::string_view name = fileName.substr(0, IoNameLimit);
  if (!name.empty()) DosWrite(run, std::string(" - ").append(name));
  DosWrite(run, LineEnd);
  Halt(code);
}

std::string SegOfsText(std::uint16_t segment, std::uint16_t offset) {
  return HexWord(segment) + "h:" + HexWord(offset) + "h";
}

std::string DoesNotHaveText(std::string_view name) {
  return std::string("does not have any ").append(name);
}

}  // namespace corvelan
