#include "position/macro_evaluator.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "exe/walk_domain.h"
#include "position/jump_methods.h"
#include "position/macro_steps.h"
#include "position/macro_text.h"
#include "support/console.h"
#include "support/position_arithmetic.h"
#include "support/text.h"

namespace corvelan {

namespace {
struct Command {
  char letter;
  std::int32_t (*follow)(ConsoleState&, FileState&, int, std::int32_t);
};

constexpr Command Commands[] = {
    {'c', FollowLongCall}, {'f', FollowFarJump}, {'j', FollowJump},
    {'k', FollowJump32},   {'m', FollowMovJump}, {'r', FollowRvaJump},
};

// A skip never carries the position past the largest file position, which
// lies beyond the end of every file the program accepts; the RVA is an
// address in a 32-bit space and wraps.
void Skip(FileSlot& slot, std::int32_t& position, std::int32_t count) {
  WalkDomain d;
  const Place<std::int64_t> to = SkipStep(d, {position, slot.CurrentRva}, count);
  position = Saturate32(to.Position);
  slot.CurrentRva = Wrap32(to.Rva);
}
}  // namespace

std::int32_t EvaluateMacro(ConsoleState& con, FileState& files, const Settings& settings, int slot,
                           std::int32_t position) {
  FileSlot& s = files.Slot(slot);
  const std::string& text = settings.MacroText;
  FileMessage(
      con, files, slot,
      "evaluating macro commands \"" + text + "\" at " + s.File.positionText(position) + ":");
  for (const MacroWord& word : MacroWords(text)) {
    if (word.Letter == 0) {
      const std::int32_t from = position;
      Skip(s, position, word.Count);
      s.MacroTrace.push_back({text.substr(word.At, word.Length), from, position});
      VerboseBullet(con, " - Skipping " + DecText(word.Count) + " byte(s) - now at " +
                             s.File.positionText(position));
      continue;
    }
    const char c = word.Letter;
    if (c == 'c' && files.CommonKind == NormalFile) {
      FatalError(con, "Long call macro (\"c\") is not available for COM files.");
    }
    const auto command = std::find_if(std::begin(Commands), std::end(Commands),
                                      [c](const Command& entry) { return entry.letter == c; });
    if (command == std::end(Commands)) {
      FatalError(con, "Cannot evaluate this macro. Error at pos " +
                          DecText(static_cast<std::int32_t>(word.At + 1)) + " \"" + c + "\".");
    }
    const std::int32_t from = position;
    position = command->follow(con, files, slot, position);
    // The rules guard each step with the opcode the family shows there; the
    // method has just read it, so this read cannot fail.
    std::uint8_t opcode = 0;
    s.File.readUnchecked(from, &opcode, 1);
    s.MacroOpcodes.push_back(opcode);
    s.MacroTrace.push_back({std::string(1, c), from, position, opcode});
  }
  return position;
}

}  // namespace corvelan
