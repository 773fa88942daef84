#include "position/start_positions.h"

#include <algorithm>
#include <limits>

#include "app/run.h"
#include "exe/dos_entry.h"
#include "exe/ne_entry.h"
#include "exe/pe_entry.h"
#include "position/macro_evaluator.h"
#include "support/console.h"
#include "support/text.h"

namespace corvelan {

namespace {
std::string InvalidOptionText(int id) {
  return "Invalid value for option " + std::string(KeywordOf(id));
}

std::int32_t EntryPoint(Run& run, int slot) {
  switch (run.CommonKind) {
    case DosExe:
      return DosEntryPoint(run, slot);
    case NewExe:
      return NeEntryPoint(run, slot);
    case PortableExe:
      return PeEntryPoint(run, slot);
    case NormalFile:
    case LinearExe:
      break;
  }
  return 0;
}

std::int32_t StartPosition(Run& run, int slot) {
  TCVLFile& file = run.Slot(slot).File;
  if (run.Flag(OptGOTO)) {
    const std::int32_t position = run.GotoValue;
    file.checkPosition(position, InvalidOptionText(OptGOTO));
    FileMessage(run, run, slot, "going to " + file.positionText(position));
    return position;
  }
  if (run.Flag(OptEND)) {
    // Modular: an /END value the option checks could not make positive
    // (-2147483648) then lands in front of the file and is refused there.
    const auto position = static_cast<std::int32_t>(static_cast<std::uint32_t>(file.Size) -
                                                    static_cast<std::uint32_t>(run.EndValue));
    file.checkPosition(position, InvalidOptionText(OptEND));
    FileMessage(
        run, run, slot,
        "going to EOF - " + DecText(run.EndValue) + " bytes = " + file.positionText(position));
    return position;
  }
  std::int32_t position = AdjustIp(run, slot, EntryPoint(run, slot));
  if (run.Flag(OptMACRO)) position = EvaluateMacro(run, slot, position);
  return position;
}
}  // namespace

void SetStartPositions(Run& run) {
  for (int k = 1; k <= run.FileCount; ++k) {
    FileSlot& slot = run.Slot(k);
    const std::int32_t position = StartPosition(run, k);
    FileMessage(run, run, k, "start comparing at " + slot.File.positionText(position));
    slot.File.seek(position);
    slot.StartPosition = position;
    // A start in front of the file (a negative IP) in a file near 2 GiB
    // would leave more than fits; nothing can be read there anyway.
    slot.BytesLeft = static_cast<std::int32_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(slot.File.Size) - position,
                               std::numeric_limits<std::int32_t>::max()));
    VerboseBullet(run, RuleLine());
  }
}

}  // namespace corvelan
