// YARA rules (.yar): the signature as a hex string, anchored by a condition
// that finds each file's start.
#pragma once

#include "rules/rule_format.h"

namespace corvelan {

const RuleFormat& YaraFormat();

}  // namespace corvelan
