// The YARA rule's second string: where the unit's short straight line ends
// in a jump a macro follows, the rule follows it too and asks for the
// signature at its target, made the way the rule's own is.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "exe/file_table.h"
#include "rules/rule_job.h"
#include "rules/rule_units.h"

namespace corvelan {

// Sets the unit's target string where the files share one at the target;
// the line that says so or why not, "" where the line ends in no such jump.
// `inputs` holds every input whole, in slot order.
std::string AddTargetString(FileState& files, const RuleJob& job, RuleUnit& unit,
                            const std::vector<std::vector<std::uint8_t>>& inputs);

}  // namespace corvelan
