#include "compare/output_file.h"

#include <algorithm>

#include "platform/dos_paths.h"
#include "support/text.h"

namespace corvelan {

namespace {
bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\x7F'; }

// The name with each control character as \xHH, so that the message shows it.
std::string Visible(std::string_view name) {
  std::string shown;
  for (const char c : name) {
    shown += IsControl(c) ? "\\x" + HexByte(static_cast<std::uint8_t>(c)) : std::string(1, c);
  }
  return shown;
}
}  // namespace

void CheckOutputFile(ConsoleState& con, FileState& files, bool overwrite,
                     std::string_view shownName, const std::string& hostPath) {
  // A name is refused before anything is written, never cut or taken apart.
  if (std::any_of(shownName.begin(), shownName.end(), IsControl)) {
    FatalError(con, "The output file name " + Visible(shownName) + " holds a control character.");
  }
  const std::string directory = HostDirectoryOf(hostPath);
  const std::size_t limit = con.System.nameLimit(directory.empty() ? "." : directory);
  if (HostFileName(hostPath).size() > limit) {
    FatalError(con, "The output file name " + std::string(shownName) +
                        " is too long: this file system takes names of at most " +
                        std::to_string(limit) + " characters.");
  }
  FileId probe = -1;
  std::int64_t size = 0;
  if (con.System.openRead(hostPath, probe, size) == io::Ok) {
    con.System.close(probe);
    if (!overwrite) OutputFileExists(con, shownName);
  }
  // Even /OVER must not empty an input file before it has been compared.
  for (int k = 1; k <= files.OpenedCount; ++k) {
    if (con.System.sameFile(hostPath, files.Slot(k).File.Name)) {
      FatalError(con, "The output file " + std::string(shownName) + " is one of the input files.");
    }
  }
}

void RefuseDirectory(ConsoleState& con, std::string_view shownName, const std::string& hostPath) {
  if (con.System.entryType(hostPath) == EntryType::Directory) {
    FatalError(con, "The output file " + std::string(shownName) + " is a directory.");
  }
}

void OutputFileExists(ConsoleState& con, std::string_view shownName) {
  const std::string message = "The output file " + std::string(shownName) + " already exists.";
  if (!con.RuleRun) FatalError(con, message);
  // A rule run's user may never have met the DOS-style switch that helps.
  FatalError(con, message, "add /OVER to replace it");
}

}  // namespace corvelan
