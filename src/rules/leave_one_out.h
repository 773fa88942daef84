// How the YARA rule may fare on the next sample: for each file, the rule made
// from the other files alone (same start positions, walk and trims) is
// scanned over it with libyara. These rules go into one ruleset, which the
// self-test's may hold too, and each file is scanned once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engines/yara_engine.h"
#include "exe/file_table.h"
#include "rules/compiled_yara.h"
#include "rules/family_signature.h"
#include "rules/patched_positions.h"
#include "rules/rule_job.h"
#include "rules/rule_text.h"
#include "rules/rule_units.h"
#include "rules/start_recipe.h"

namespace corvelan {

// Below this many files a leave-one-out figure says little of the next sample.
inline constexpr int SoundLeaveOneOutFiles = 5;
// Fewer files leave too few to make a rule from without one of them.
inline constexpr int LeaveOneOutFiles = 3;

struct LeaveOneOutResult {
  int Files = 0;
  int Matched = 0;
  // Too few files for the figure to say much: the line calls it a weak estimate.
  bool Weak = false;
  // Names of the files the rule made without them does not match.
  std::vector<std::string> Missed{};
};

// The rule made without each file of `slots` (the files the rule was made
// from), in their order, each named after the file it leaves out; "" where
// too little is left of it. `patches` theirs as ReadPatches gave them, empty
// when relocated bytes stay fixed; `family` how the rule from them was made.
std::vector<std::string> LeaveOneOutRules(FileState& files, const std::vector<int>& slots,
                                          const StartRecipe& recipe, const RuleSource& source,
                                          const std::vector<FilePatches>& patches,
                                          const FamilyInput& family);

// The verdict from each of the slots' scans by a ruleset that holds `rules`.
LeaveOneOutResult LeaveOneOutVerdict(FileState& files, const std::vector<int>& slots,
                                     const std::vector<std::string>& rules,
                                     const std::vector<YaraScan>& scans);

// The rules compiled as a ruleset of their own and each slot's file of
// `inputs` (every input whole, in slot order, as a scanner reads it) scanned once.
LeaveOneOutResult LeaveOneOut(FileState& files, const std::vector<int>& slots,
                              const std::vector<std::string>& rules,
                              const std::vector<std::vector<std::uint8_t>>& inputs);

// The estimate for a unit of the YARA file `text`: from the scans the
// self-test made where it compiled the leave-one-out rules into its ruleset
// (`last` holds them), else from a ruleset of their own, made once the
// rules' tables are freed, so that the run holds one set at a time.
LeaveOneOutResult UnitLeaveOneOut(FileState& files, const RuleJob& job, const RuleUnit& unit,
                                  const std::string& text,
                                  const std::vector<std::vector<std::uint8_t>>& inputs,
                                  CompiledYara& last);

}  // namespace corvelan
