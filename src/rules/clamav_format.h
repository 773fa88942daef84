// ClamAV body signatures (.ndb): one line a signature, within the limits the
// engine loads.
#pragma once

#include "rules/rule_format.h"

namespace corvelan {

const RuleFormat& ClamavFormat();

}  // namespace corvelan
