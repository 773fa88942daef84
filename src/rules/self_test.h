// The third step's first check: each rule file, as written, loaded by its
// format's engine and matched against every input its rules were made from,
// the rule for all groups against all of theirs. Nothing here prints.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "exe/file_table.h"
#include "rules/rule_findings.h"
#include "rules/rule_format.h"
#include "rules/rule_units.h"

namespace corvelan {

// One rule file of the run as its engine will read it.
struct WrittenRules {
  const RuleFormat* Format = nullptr;
  std::string Text;
};

struct SelfTestOutcome {
  // The formats whose engine checked every rule, in the order of the files.
  std::vector<const RuleFormat*> Checked;
  // The lines of engines this build cannot run: the first file's, and the others'.
  std::string FirstMissing;
  std::vector<std::string> OthersMissing;
  // The first check that failed: the engine's name and why.
  std::string Engine, Failure;
  // The input that ends inside the header fields a scanner reads to find
  // its start: no rule can be proven for it. "" when none does.
  std::string CutHeader;
};

// `written` the rule files in order; `umbrella` the name of the YARA rule
// for all groups, "" when the rules are not for groups; `inputs` every input
// whole, in slot order. Each verdict is added to `verdicts`: of a file that
// fails, the failing check's alone.
SelfTestOutcome SelfTest(FileState& files, const std::vector<WrittenRules>& written,
                         const std::vector<RuleUnit>& units, const std::string& umbrella,
                         const std::vector<std::vector<std::uint8_t>>& inputs, RuleEngines& engines,
                         std::vector<SelfTestVerdict>& verdicts);

}  // namespace corvelan
