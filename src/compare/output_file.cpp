#include "compare/output_file.h"

namespace corvelan {

void CheckOutputFile(ConsoleState& con, FileState& files, bool overwrite,
                     std::string_view shownName, const std::string& hostPath) {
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

void OutputFileExists(ConsoleState& con, std::string_view shownName) {
  const std::string message = "The output file " + std::string(shownName) + " already exists.";
  if (!con.RuleRun) FatalError(con, message);
  // A rule run's user may never have met the DOS-style switch that helps.
  FatalError(con, message, "add /OVER to replace it");
}

}  // namespace corvelan
