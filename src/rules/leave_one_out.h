// How the YARA rule may fare on the next sample: for each file, the rule made
// from the other files alone (same start positions, walk and trims) is
// scanned over it with libyara.
#pragma once

#include <string>
#include <vector>

#include "exe/file_table.h"
#include "rules/family_signature.h"
#include "rules/patched_positions.h"
#include "rules/rule_text.h"
#include "rules/start_recipe.h"

namespace corvelan {

struct LeaveOneOutResult {
  int Matched = 0;
  // Names of the files the rule made without them does not match.
  std::vector<std::string> Missed;
};

// `patches` as ReadPatches gave them, empty when relocated bytes stay fixed;
// `family` how the rule from all files was made, each file's part left out in turn.
LeaveOneOutResult LeaveOneOut(FileState& files, const std::string& name, const StartRecipe& recipe,
                              const RuleSource& source, const std::vector<FilePatches>& patches,
                              const FamilyInput& family);

}  // namespace corvelan
