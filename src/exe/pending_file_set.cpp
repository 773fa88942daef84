// Placeholder so the program links until the file set lands; delete it then.
#include "exe/file_set.h"
#include "app/run.h"
#include "platform/dos_paths.h"
namespace corvelan {
void BuildFileSet(Run& run) {
  for (int k = 1; k <= run.Params.MaskCount() && run.FileCount < 10; ++k) {
    ++run.FileCount;
    run.Slot(run.FileCount).File.open(run, HostPathOf(run.platform, run.Params.MaskAt(k)));
    ++run.OpenedCount;
  }
}
}  // namespace corvelan
