// The first step of the rule path: the signature the inputs share, and the
// rules it makes, one for all inputs or, where they share too few fixed
// bytes, one for each group of them that shares a strong signature. Nothing
// here prints: the plan holds what the console says of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "exe/file_table.h"
#include "rules/family_signature.h"
#include "rules/patched_positions.h"
#include "rules/rule_job.h"
#include "rules/rule_text.h"
#include "rules/signature.h"
#include "rules/signature_groups.h"
#include "rules/start_recipe.h"

namespace corvelan {

// One rule of the run: made from all the inputs, or from one group of them.
struct RuleUnit {
  std::string Name;
  std::vector<int> Slots;
  std::vector<std::vector<std::uint8_t>> Samples;  // each slot's walk bytes
  std::vector<FilePatches> Patches;                // each slot's; none when patched bytes stay
  std::vector<InstructionCache*> Decoded;          // each slot's; none when not read as code
  Signature Tokens;
  StartRecipe Recipe;
  RuleSource Source;
  std::optional<FamilySignature::Jump> Follow;  // as its signature was built
  // A group's: how its signature was made, the signature as made (before a
  // YARA rule's cut), and its fixed bytes as grouping found them.
  std::vector<std::string> Notes, Resyncs;
  Signature Built;
  std::size_t GroupFixed = 0;
  // What its lines start with where the run writes several rules.
  std::string prefix(bool grouped) const { return grouped ? Name + ": " : std::string(); }
};

struct RulePlan {
  // Per input, why its relocation table was not used; "" where it was.
  std::vector<std::string> Damage;
  FamilySignature Whole;  // of all the inputs, as it was built
  bool Cut = false;       // cut to the longest hex string YARA matches reliably
  Signature Written;      // as the rules hold it
  // Too few fixed bytes: the line that says no rule of all inputs is made.
  std::string Refusal;
  // With Refusal, the groups found and the files no group holds.
  std::vector<std::vector<int>> Groups;
  std::vector<std::size_t> GroupFixed;
  std::vector<int> LeftOut;
  // The rules to write: none where none is made.
  std::vector<RuleUnit> Units;
  // Each input's, for the groups' signatures: see RuleUnit.
  std::vector<FilePatches> Patches;
  std::vector<InstructionCache*> Decoded;
  bool grouped() const { return !Refusal.empty(); }
};

// The signature as the rules hold it: with a YARA rule, a hex string no
// longer than YARA matches reliably.
Signature RuleSignature(Signature signature, bool yara);

// The signature of the slots' WalkBytes and, where it is strong, its unit;
// `rules` false for a run that shows the signature and writes no rule
// (--disasm alone). `caches` holds the decoded instructions the units point
// into.
RulePlan PlanSignature(Platform& system, FileState& files, const RuleJob& job, bool rules,
                       bool yara, std::vector<InstructionCache>& caches);

// Where the signature is too weak: the groups of the inputs that each share
// a strong one, with --groups each group's unit.
void PlanGroups(FileState& files, const RuleJob& job, bool yara, RulePlan& plan);

// The unit's files as the signature reads them; it points into `unit`.
FamilyInput FamilyOf(FileState& files, const RuleJob& job, const RuleUnit& unit);

// How many of the positions the loader patches lie inside the signature.
std::size_t PatchedInside(const std::vector<bool>& patched, const Signature& signature);

}  // namespace corvelan
