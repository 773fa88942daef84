#include "rules/rule_units.h"

#include <algorithm>

#include "position/macro_steps.h"
#include "rules/code_view.h"

namespace corvelan {

std::size_t PatchedInside(const std::vector<bool>& patched, const Signature& signature) {
  const auto first = static_cast<std::size_t>(signature.FrontTrim);
  std::size_t count = 0;
  for (std::size_t i = first; i < std::min(patched.size(), first + signature.Tokens.size()); ++i) {
    if (patched[i]) ++count;
  }
  return count;
}

Signature RuleSignature(Signature signature, bool yara) {
  if (signature.Tokens.size() > YaraHexLimit && yara) {
    return CutSignature(std::move(signature), YaraHexLimit);
  }
  return signature;
}

FamilyInput FamilyOf(FileState& files, const RuleJob& job, const RuleUnit& unit) {
  return {.Files = unit.Samples,
          .View = ReadCodeView(files, job.Recipe, unit.Slots),
          .Patched = AnyPatched(unit.Patches),
          .OperandMasks = job.OperandMasks,
          .BlockEnd = job.BlockEnd,
          .Macro = job.Source.Macro,
          .Kind = job.Recipe.Kind,
          .Decoded = unit.Decoded};
}

namespace {
// The slots' part of the run: their walk bytes, patches and macro guards.
// `patches` and `decoded` are per slot, empty when there are none.
RuleUnit UnitOf(FileState& files, const RuleJob& job, const std::vector<FilePatches>& patches,
                const std::vector<InstructionCache*>& decoded, const std::vector<int>& slots) {
  RuleUnit unit;
  unit.Slots = slots;
  unit.Recipe = job.Recipe;
  std::vector<std::vector<std::uint8_t>> opcodes;
  for (const int k : slots) {
    unit.Samples.push_back(files.Slot(k).WalkBytes);
    opcodes.push_back(files.Slot(k).MacroOpcodes);
    if (!patches.empty()) unit.Patches.push_back(patches[static_cast<std::size_t>(k - 1)]);
    if (!decoded.empty()) unit.Decoded.push_back(decoded[static_cast<std::size_t>(k - 1)]);
  }
  // The guards of the macro steps are the opcodes these files show.
  if (!unit.Recipe.Steps.empty()) unit.Recipe.Steps = MacroSteps(job.Source.Macro, opcodes);
  return unit;
}

// Whether the slots' walk bytes agree at `least` positions or more: no
// signature of theirs, nor of theirs and more files, holds a fixed byte
// where they differ, so fewer cannot make a strong one, and the signature
// need not be built.
bool AgreeOften(FileState& files, const std::vector<int>& slots, std::size_t least) {
  std::size_t length = files.Slot(slots.front()).WalkBytes.size();
  for (const int k : slots) length = std::min(length, files.Slot(k).WalkBytes.size());
  const std::vector<std::uint8_t>& first = files.Slot(slots.front()).WalkBytes;
  std::size_t agreeing = 0;
  for (std::size_t i = 0; i < length && agreeing < least; ++i) {
    const bool alike = std::all_of(slots.begin() + 1, slots.end(),
                                   [&](int k) { return files.Slot(k).WalkBytes[i] == first[i]; });
    if (alike) ++agreeing;
  }
  return agreeing >= least;
}

}  // namespace

void PlanGroups(FileState& files, const RuleJob& job, bool yara, RulePlan& plan) {
  const std::vector<FilePatches>& patches = plan.Patches;
  const std::vector<InstructionCache*>& decoded = plan.Decoded;
  const auto fixedOf = [&](FileSet set) -> std::optional<std::size_t> {
    const std::vector<int> slots = SlotsOf(set);
    if (!AgreeOften(files, slots, StrongFixedBytes)) return std::nullopt;
    const RuleUnit unit = UnitOf(files, job, patches, decoded, slots);
    const FamilyInput family = FamilyOf(files, job, unit);
    // Programs of two modes may share bytes, but not code: no group.
    if (family.View.MixedModes) return 0;
    return RuleSignature(BuildFamilySignature(family).Tokens, yara).fixedCount();
  };
  const SignatureGroups groups = FindSignatureGroups(files.FileCount, fixedOf, StrongFixedBytes);
  for (const FileSet group : groups.Groups) plan.Groups.push_back(SlotsOf(group));
  plan.GroupFixed = groups.Fixed;
  // Files are left out of groups only where there are groups.
  if (!plan.Groups.empty()) plan.LeftOut = SlotsOf(groups.LeftOut);
  if (!job.Groups) return;
  const std::string count = std::to_string(plan.Groups.size());
  for (std::size_t g = 0; g < plan.Groups.size(); ++g) {
    RuleUnit unit = UnitOf(files, job, patches, decoded, plan.Groups[g]);
    unit.Source.Group = "group " + std::to_string(g + 1) + " of " + count;
    unit.GroupFixed = plan.GroupFixed[g];
    FamilyInput family = FamilyOf(files, job, unit);
    family.FileTexts = job.FileTexts;
    FamilySignature built = BuildFamilySignature(family);
    unit.Notes = std::move(built.Notes);
    unit.Resyncs = std::move(built.Resyncs);
    unit.Built = std::move(built.Tokens);
    unit.Tokens = RuleSignature(unit.Built, yara);
    unit.Follow = built.Follow;
    plan.Units.push_back(std::move(unit));
  }
}

RulePlan PlanSignature(Platform& system, FileState& files, const RuleJob& job, bool rules,
                       bool yara, std::vector<InstructionCache>& caches) {
  RulePlan plan;
  std::size_t walked = 0;
  std::vector<int> slots;
  for (int k = 1; k <= files.FileCount; ++k) {
    slots.push_back(k);
    walked = std::max(walked, files.Slot(k).WalkBytes.size());
  }
  std::vector<FilePatches>& patches = plan.Patches;
  if (job.RelocationWildcards) patches = ReadPatches(system, files, walked);
  for (const FilePatches& file : patches) plan.Damage.push_back(file.Damage);
  const CodeView view = ReadCodeView(files, job.Recipe);
  // The rule, the groups' and the leave-one-out rules read the same files:
  // each is decoded once.
  std::vector<InstructionCache*>& decoded = plan.Decoded;
  if (view.Mode && job.OperandMasks) {
    caches.reserve(slots.size());
    for (const int k : slots) {
      decoded.push_back(&caches.emplace_back(files.Slot(k).WalkBytes, *view.Mode));
    }
  }
  RuleUnit whole = UnitOf(files, job, patches, decoded, slots);
  FamilyInput family = FamilyOf(files, job, whole);
  family.FileTexts = job.FileTexts;
  plan.Whole = BuildFamilySignature(family);
  if (!rules) return plan;
  plan.Cut = plan.Whole.Tokens.Tokens.size() > YaraHexLimit && yara;
  Signature signature = RuleSignature(plan.Whole.Tokens, yara);
  plan.Written = signature;
  if (signature.fixedCount() < MinimumFixedBytes) {
    plan.Refusal = "No rules written: the signature has " + std::to_string(signature.fixedCount()) +
                   " fixed byte(s), at least " + std::to_string(MinimumFixedBytes) + " are needed";
    return plan;
  }
  whole.Tokens = std::move(signature);
  whole.Follow = plan.Whole.Follow;
  plan.Units.push_back(std::move(whole));
  return plan;
}

}  // namespace corvelan
