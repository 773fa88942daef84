#include "compare/exit_handler.h"

#include "app/run.h"
#include "compare/pascal_file.h"
#include "support/console.h"
#include "support/text.h"

namespace corvelan {

namespace {
// The entry of position p is in the file exactly when p < PasLength, so the
// file holds an equal byte only when the first one lies below that.
bool PasFileHoldsEqualByte(const Run& run) {
  return run.PasEntryCount != 0 && run.FirstEqualPos != -1 && run.FirstEqualPos < run.PasLength;
}

// Returns the write error of a Pascal file that is kept, 0 otherwise.
int KeepOrDeletePasFile(Run& run) {
  ClosePasFile(run);
  if (PasFileHoldsEqualByte(run)) {
    VerboseBullet(run, "Closing Pascal file");
    return run.PasWriteError;
  }
  // Only the file this run created is removed, never a device named by /NAME.
  if (run.System.entryType(run.PasHostPath) == EntryType::Regular) {
    run.System.remove(run.PasHostPath);
  }
  VerboseBullet(run, "Deleting Pascal file - no equal bytes were found)");
  return 0;
}
}  // namespace

void ExitHandler(Run& run) {
  run.ExitHandlerInstalled = false;
  if (run.FileCount > 1) VerboseBullet(run, "Found " + DecText(run.EqualCount) + " equal bytes");
  int pasWriteError = 0;
  if (run.OpenedCount > 0) {
    VerboseBullet(run, "Closing " + DecText(run.OpenedCount) + " file(s)");
    for (int k = 1; k <= run.OpenedCount; ++k) {
      FileSlot& slot = run.Slot(k);
      if (run.CommonKind == PortableExe) slot.ObjectTable.done();
      slot.File.close();
    }
    if (run.PasFileOpen && !run.Flag(OptNOPAS)) pasWriteError = KeepOrDeletePasFile(run);
    run.OpenedCount = 0;
  }
  run.FileTable.reset();
  // A signature file that could not be written completely must not pass for
  // a result: the run ends with the write error instead.
  CheckIo(run, pasWriteError, run.PasFileName);
}

}  // namespace corvelan
