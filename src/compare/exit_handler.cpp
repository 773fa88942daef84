#include "compare/exit_handler.h"

#include "compare/pascal_file.h"
#include "support/console.h"
#include "support/text.h"

namespace corvelan {

namespace {
// The entry of position p is in the file exactly when p < PasLength, so the
// file holds an equal byte only when the first one lies below that.
bool PasFileHoldsEqualByte(const Settings& settings, const CompareState& cmp) {
  return cmp.PasEntryCount != 0 && cmp.FirstEqualPos != -1 &&
         cmp.FirstEqualPos < settings.PasLength;
}

// Returns the write error of the Pascal file, 0 when it was written completely.
int KeepOrDeletePasFile(ConsoleState& con, const Settings& settings, CompareState& cmp) {
  ClosePasFile(con, cmp);
  if (cmp.PasWriteError == 0 && PasFileHoldsEqualByte(settings, cmp)) {
    VerboseBullet(con, "Closing Pascal file");
    return 0;
  }
  // Only the file this run created is removed, never a device named by /NAME.
  if (con.System.entryType(cmp.PasHostPath) == EntryType::Regular) {
    con.System.remove(cmp.PasHostPath);
  }
  // Half a signature would pass for a whole one, so it goes with the error.
  if (cmp.PasWriteError != 0) return cmp.PasWriteError;
  VerboseBullet(con, "Deleting Pascal file - no equal bytes were found)");
  return 0;
}
}  // namespace

void ExitHandler(ConsoleState& con, FileState& files, const Settings& settings, CompareState& cmp) {
  cmp.ExitHandlerInstalled = false;
  if (files.FileCount > 1) VerboseBullet(con, "Found " + DecText(cmp.EqualCount) + " equal bytes");
  int pasWriteError = 0;
  if (files.OpenedCount > 0) {
    VerboseBullet(con, "Closing " + DecText(files.OpenedCount) + " file(s)");
    for (int k = 1; k <= files.OpenedCount; ++k) {
      FileSlot& slot = files.Slot(k);
      if (files.CommonKind == PortableExe) slot.ObjectTable.done();
      slot.File.close();
    }
    if (cmp.PasFileOpen && !settings.Flag(OptNOPAS))
      pasWriteError = KeepOrDeletePasFile(con, settings, cmp);
    files.OpenedCount = 0;
  }
  files.FileTable.reset();
  // A Pascal file that could not be written completely ends the run with the write error.
  CheckIo(con, pasWriteError, settings.PasFileName);
}

}  // namespace corvelan
