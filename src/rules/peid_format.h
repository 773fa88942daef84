// PEiD database entries, as peutils reads them: whole-byte wildcards only.
#pragma once

#include "rules/rule_format.h"

namespace corvelan {

const RuleFormat& PeidFormat();

}  // namespace corvelan
