#include "compare/exit_handler.h"

#include "compare/output_file.h"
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

// The Pascal file's ending, reported by the exit handler once it is through.
struct PasEnding {
  int Code = io::Ok;
  bool Taken = false;  // another file took the name meanwhile
};

PasEnding KeepOrDeletePasFile(ConsoleState& con, const Settings& settings, CompareState& cmp) {
  ClosePasFile(cmp);
  if (cmp.PasWriteError == 0 && PasFileHoldsEqualByte(settings, cmp)) {
    const int code = KeepPasFile(cmp);
    if (code == io::Ok) {
      VerboseBullet(con, "Closing Pascal file");
      return {};
    }
    return {code, code == io::AccessDenied && !settings.Flag(OptOVER) &&
                      con.System.entryType(cmp.PasHostPath)};
  }
  // Half a signature would pass for a whole one, so it goes with the error,
  // and an old file of the name stays as it was. Without an equal byte the
  // name is left free, as a run that deletes its file leaves it.
  DropPasFile(con, cmp, cmp.PasWriteError == 0 && settings.Flag(OptOVER));
  if (cmp.PasWriteError != 0) return {cmp.PasWriteError};
  VerboseBullet(con, "Deleting Pascal file - no equal bytes were found)");
  return {};
}
}  // namespace

void ExitHandler(ConsoleState& con, FileState& files, const Settings& settings, CompareState& cmp) {
  cmp.ExitHandlerInstalled = false;
  if (files.FileCount > 1) VerboseBullet(con, "Found " + DecText(cmp.EqualCount) + " equal bytes");
  PasEnding pas;
  if (files.OpenedCount > 0) {
    VerboseBullet(con, "Closing " + DecText(files.OpenedCount) + " file(s)");
    for (int k = 1; k <= files.OpenedCount; ++k) {
      FileSlot& slot = files.Slot(k);
      if (files.CommonKind == PortableExe) slot.ObjectTable.done();
      slot.File.close();
    }
    if (cmp.PasFileOpen && !settings.Flag(OptNOPAS)) pas = KeepOrDeletePasFile(con, settings, cmp);
    files.OpenedCount = 0;
  }
  // A temporary file never stays, whatever ending left it open.
  cmp.PasFile.discard();
  files.FileTable.reset();
  // A Pascal file that could not be written completely ends the run with the write error.
  if (pas.Taken) OutputFileExists(con, settings.PasFileName);
  CheckIo(con, pas.Code, settings.PasFileName);
}

}  // namespace corvelan
