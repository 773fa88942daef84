// Placeholder so the program links until start positions and macros land; delete it then.
#include "position/start_positions.h"
#include "app/run.h"
namespace corvelan {
void SetStartPositions(Run& run) {
  for (int k = 1; k <= run.FileCount; ++k) {
    run.Slot(k).File.seek(0);
    run.Slot(k).BytesLeft = run.Slot(k).File.Size;
  }
}
}  // namespace corvelan
