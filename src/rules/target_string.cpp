/*
 * Adds a second signature to a unit's YARA rule, taken from where a jump in the first one leads.
 * The jump is followed in each file of the unit, the bytes at the targets become a family of their
 * own, and the run's recipe is extended by the steps that reach them. The returned line tells the
 * user the outcome, and is empty when there is no jump to follow.
 */
#include "rules/target_string.h"

#include <algorithm>

#include "exe/walk_domain.h"
#include "position/macro_steps.h"
#include "rules/code_view.h"

namespace corvelan {

namespace {
// Where the jump at `at` leads by `command`, as the macro walks it; none
// where the file holds no such jump there or it leads out of the file.
std::optional<std::int64_t> JumpTarget(const std::vector<std::uint8_t>& file, const FileSlot& slot,
                                       std::int64_t at, char command) {
  WalkDomain d;
  d.window(0, file);
  d.objects(slot.ObjectTable);
  // The address moves along with the position: with a start at 100 and CurrentRva 4096, a jump at
  // 105 has address 4101.
  const Place<std::int64_t> from{at, std::int64_t{slot.CurrentRva} + (at - slot.StartPosition)};
  Place<std::int64_t> to = from;
  if (command == 'j') to = NearJumpStep(d, from, steps::NearJumps, steps::ShortJumps);
  if (command == 'r') to = RvaJumpStep(d, from);
  if (command == 'f') to = FarTargetStep(d, FarPointerStep(d, at), from.Rva);
  const auto size = static_cast<std::int64_t>(file.size());
  // The bound is strict, so a target that is returned has at least one byte behind it in the file.
  if (d.fault() != StepFault::None || to.Position < 0 || to.Position >= size) return std::nullopt;
  return to.Position;
}

}  // namespace

std::string AddTargetString(FileState& files, const RuleJob& job, RuleUnit& unit,
                            const std::vector<std::vector<std::uint8_t>>& inputs) {
  if (!unit.Follow) return {};
  const FamilySignature::Jump jump = *unit.Follow;
  // A jump on the first byte needs no number: with an empty run macro, At 5 and j give "5j", At 0
  // gives "j".
  const std::string macro =
      job.Source.Macro + (jump.At > 0 ? std::to_string(jump.At) : std::string()) + jump.Command;
  if (jump.Command == 'f' && job.Recipe.Kind != NormalFile) {
    return "No second YARA string: a far jump is followed in COM files only";
  }
  // Works on a copy, so the early returns below leave the unit as it was.
  StartRecipe recipe = unit.Recipe;
  if (jump.At > 0) recipe.Steps.push_back({0, static_cast<std::int64_t>(jump.At), {}});
  MacroStep command{jump.Command, 0, {}};
  std::vector<std::vector<std::uint8_t>> samples;
  for (std::size_t i = 0; i < unit.Slots.size(); ++i) {
    const FileSlot& slot = files.Slot(unit.Slots[i]);
    // Slots count from 1 and inputs from 0: slot 3 reads inputs[2].
    const std::vector<std::uint8_t>& file = inputs[static_cast<std::size_t>(unit.Slots[i] - 1)];
    const std::int64_t at = std::int64_t{slot.StartPosition} + static_cast<std::int64_t>(jump.At);
    const std::optional<std::int64_t> target = JumpTarget(file, slot, at, jump.Command);
    // One file whose jump cannot be followed is enough to give up the string, since the condition
    // has to hold for all files of the unit.
    if (!target) {
      return "No second YARA string: the jump /MACRO" + macro + " follows leads out of " +
             slot.File.Name;
    }
    const std::uint8_t opcode = file[static_cast<std::size_t>(at)];
    // Keeps each opcode once, as files may reach their targets by different forms of the jump.
    if (std::find(command.Opcodes.begin(), command.Opcodes.end(), opcode) ==
        command.Opcodes.end()) {
      command.Opcodes.push_back(opcode);
    }
    const auto from = static_cast<std::size_t>(*target);
    // As long as the file's first sample, but cut at the end of the file: a target at 980 in 1000
    // bytes gives at most 20.
    const std::size_t length = std::min(unit.Samples[i].size(), file.size() - from);
    samples.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(from),
                         file.begin() + static_cast<std::ptrdiff_t>(from + length));
  }
  recipe.Steps.push_back(std::move(command));
  // Checked with the new command included, since the run's own steps may already use up most of
  // the limit.
  if (MacroCommandCount(recipe) > YaraMacroCommandLimit ||
      ObjectTableLookups(recipe) > YaraObjectTableLookupLimit) {
    return "No second YARA string: a YARA condition cannot follow /MACRO" + macro + " as well";
  }
  const FamilyInput family{.Files = samples,
                           .View = ReadCodeView(files, job.Recipe, unit.Slots),
                           .OperandMasks = job.OperandMasks,
                           .BlockEnd = job.BlockEnd,
                           .Kind = job.Recipe.Kind};
  Signature target = CutSignature(BuildFamilySignature(family).Tokens, YaraHexLimit);
  const std::size_t fixed = target.fixedCount();
  // Measured after the cut to YaraHexLimit, so only bytes that reach the rule count.
  if (fixed < StrongFixedBytes) {
    return "No second YARA string: where /MACRO" + macro + " leads the files share " +
           std::to_string(fixed) + " fixed byte(s), too few";
  }
  // The only change to the unit. The count was taken earlier because the signature is moved away
  // here.
  unit.Source.Target = RuleSource::TargetString{std::move(target), std::move(recipe), macro};
  return "The YARA rule follows the jump too: $target, " + std::to_string(fixed) +
         " fixed bytes where /MACRO" + macro + " leads";
}

}  // namespace corvelan
