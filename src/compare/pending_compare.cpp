// Placeholder so the program links until comparison and outputs land; delete it then.
#include "compare/compare_loop.h"
#include "compare/exit_handler.h"
#include "compare/pascal_file.h"
#include "app/run.h"
namespace corvelan {
void ReportCompareTotal(Run&) {}
void CompareFiles(Run&) {}
void CheckDiskSpace(Run&) {}
void OpenPasFile(Run&) {}
void ExitHandler(Run& run) {
  for (int k = 1; k <= run.OpenedCount; ++k) run.Slot(k).File.close();
  run.OpenedCount = 0;
}
}  // namespace corvelan
