// How the YARA rule may fare on the next sample: for each file, the rule made
// from the other files alone (same start positions, walk and trims) is
// scanned over it with libyara. All of these rules are compiled as one
// ruleset and each file is scanned once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "exe/file_table.h"
#include "rules/family_signature.h"
#include "rules/patched_positions.h"
#include "rules/rule_text.h"
#include "rules/start_recipe.h"

namespace corvelan {

// Below this many files a leave-one-out figure says little of the next sample.
inline constexpr int SoundLeaveOneOutFiles = 5;

struct LeaveOneOutResult {
  int Files = 0;
  int Matched = 0;
  // Too few files for the figure to say much: the line calls it a weak estimate.
  bool Weak = false;
  // Names of the files the rule made without them does not match.
  std::vector<std::string> Missed{};
};

// `patches` as ReadPatches gave them, empty when relocated bytes stay fixed;
// `family` how the rule from all files was made, each file's part left out in
// turn; `inputs` every file whole, in slot order, as a scanner reads it.
LeaveOneOutResult LeaveOneOut(FileState& files, const StartRecipe& recipe, const RuleSource& source,
                              const std::vector<FilePatches>& patches, const FamilyInput& family,
                              const std::vector<std::vector<std::uint8_t>>& inputs);

}  // namespace corvelan
