#include "compare/output_file.h"

#include "app/run.h"
#include "support/console.h"

namespace corvelan {

void CheckOutputFile(Run& run, std::string_view shownName, const std::string& hostPath) {
  FileId probe = -1;
  std::int64_t size = 0;
  if (run.System.openRead(hostPath, probe, size) == io::Ok) {
    run.System.close(probe);
    if (!run.Flag(OptOVER)) OutputFileExists(run, shownName);
  }
  // Even /OVER must not empty an input file before it has been compared.
  for (int k = 1; k <= run.OpenedCount; ++k) {
    if (run.System.sameFile(hostPath, run.Slot(k).File.Name)) {
      FatalError(run, "The output file " + std::string(shownName) + " is one of the input files.");
    }
  }
}

void OutputFileExists(Run& run, std::string_view shownName) {
  FatalError(run, "The output file " + std::string(shownName) + " already exists.");
}

}  // namespace corvelan
