/*
 * Frames fixed texts and option table rows as bullet lines, and after the echoed switches it lists
 * the help row of each option whose flag is set, so the flags must be settled before the echo.
 */
#include "app/banner.h"

#include <string>
#include <string_view>

#include "app/run.h"
#include "support/console.h"
#include "support/option_table.h"

namespace corvelan {

namespace {
constexpr char Rule = '\xC4';

// A banner line: its opening text, then rule characters up to the width of RuleLine.
std::string FramedLine(std::string_view opening) {
  std::string line(opening);
  // The resize pads a short opening and cuts one longer than the rule, so both cases end at the
  // same width.
  line.resize(RuleLine().size(), Rule);
  return line;
}
}  // namespace

void ShowBanner(Run& run) {
  WriteBullet(run, RuleLine());
  WriteBullet(run, FramedLine("\xC4\xC4\xC4 Corvelan 3.20rx \xC4\xC4 "
                              "finds the bytes a family of executables shares "));
  WriteBullet(run, FramedLine("\xC4\xC4\xC4 compares at entry points, "
                              "follows jumps, writes a Pascal signature "));
  WriteBullet(run, RuleLine());
}

void OptionHelpLine(Run& run, int id) {
  // The id indexes the table without a range check, so callers must pass a valid option id.
  const OptionEntry& row = OptionTable[static_cast<std::size_t>(id)];
  WriteBullet(run, std::string("/").append(row.DisplayName).append("  ").append(row.Description));
}

void EchoCommandLine(Run& run) {
  DosWrite(run, " \xFE Commandline:");
  // Switches are numbered from 1, so the count itself is the last valid index.
  for (int i = 1; i <= run.Params.SwitchCount(); ++i) {
    DosWrite(run, " " + run.Params.SwitchAt(i));
  }
  WriteNewLine(run);
  VerboseBullet(run, RuleLine());
  for (int id = FirstOption; id <= LastOption; ++id) {
    if (run.Flag(id)) OptionHelpLine(run, id);
  }
  VerboseBullet(run, RuleLine());
}

}  // namespace corvelan
