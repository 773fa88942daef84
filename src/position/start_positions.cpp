/*
 * Picks a start position for each file in turn and sets up its slot for reading from there: the
 * file is moved to the position, and StartPosition and BytesLeft are derived from it. A /GOTO
 * value wins over /END, and either one bypasses the entry point, the IP adjustment and the macro.
 * ContinueStartPositions begins at the StartPosition an earlier placement stored, so
 * SetStartPositions has to run first.
 */
#include "position/start_positions.h"

#include "exe/dos_entry.h"
#include "exe/ne_entry.h"
#include "exe/pe_entry.h"
#include "position/macro_evaluator.h"
#include "support/console.h"
#include "support/option_table.h"
#include "support/position_arithmetic.h"
#include "support/text.h"

namespace corvelan {

namespace {
std::int32_t EntryPoint(ConsoleState& con, FileState& files, int slot) {
  switch (files.CommonKind) {
    case DosExe:
      return DosEntryPoint(con, files, slot);
    case NewExe:
      return NeEntryPoint(con, files, slot);
    case PortableExe:
      return PeEntryPoint(con, files, slot);
    case NormalFile:
    case LinearExe:
      break;
  }
  return 0;
}

std::int32_t StartPosition(ConsoleState& con, FileState& files, const Settings& settings,
                           int slot) {
  TCVLFile& file = files.Slot(slot).File;
  if (settings.Flag(OptGOTO)) {
    const std::int32_t position = settings.GotoValue;
    file.checkPosition(position, InvalidValueText(OptGOTO));
    FileMessage(con, files, slot, "going to " + file.positionText(position));
    return position;
  }
  // In a file of 1000 bytes an end value of 16 gives position 984, which leaves the last 16 bytes
  // to compare.
  if (settings.Flag(OptEND)) {
    // Modular: an /END value the option checks could not make positive
    // (-2147483648) then lands in front of the file and is refused there.
    const std::int32_t position = Wrap32(std::int64_t{file.Size} - settings.EndValue);
    file.checkPosition(position, InvalidValueText(OptEND));
    FileMessage(
        con, files, slot,
        "going to EOF - " + DecText(settings.EndValue) + " bytes = " + file.positionText(position));
    return position;
  }
  const std::int32_t entry = EntryPoint(con, files, slot);
  // Stored before the adjustment, so it is the entry point found in the file, not the one the
  // options make of it. The 0 returned for a linear executable is not recorded as one.
  if (files.CommonKind != LinearExe) files.Slot(slot).EntryPosition = entry;
  std::int32_t position = AdjustIp(con, files, settings, slot, entry);
  if (settings.Flag(OptMACRO)) position = EvaluateMacro(con, files, settings, slot, position);
  return position;
}
}  // namespace

namespace {
void PlaceStart(ConsoleState& con, FileState& files, int k, std::int32_t position) {
  FileSlot& slot = files.Slot(k);
  FileMessage(con, files, k, "start comparing at " + slot.File.positionText(position));
  slot.File.seek(position);
  slot.StartPosition = position;
  // A start in front of the file (a negative IP) in a file near 2 GiB
  // would leave more than fits; nothing can be read there anyway.
  slot.BytesLeft = Saturate32(std::int64_t{slot.File.Size} - position);
  VerboseBullet(con, RuleLine());
}
}  // namespace

void SetStartPositions(ConsoleState& con, FileState& files, const Settings& settings) {
  for (int k = 1; k <= files.FileCount; ++k) {
    PlaceStart(con, files, k, StartPosition(con, files, settings, k));
  }
}

void ContinueStartPositions(ConsoleState& con, FileState& files, const Settings& settings) {
  for (int k = 1; k <= files.FileCount; ++k) {
    // CurrentRva carries on from the earlier walk, and the macro trace and opcodes are appended
    // to, not restarted.
    PlaceStart(con, files, k, EvaluateMacro(con, files, settings, k, files.Slot(k).StartPosition));
  }
}

}  // namespace corvelan
