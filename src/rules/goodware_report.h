// The verdict lines of the goodware check: one summary per engine with the
// bound of its false-positive rate, the hits named under /EXT, and the
// warning that a rule matching goodware is not fit to ship.
#pragma once

#include <string>

#include "rules/goodware.h"
#include "support/console.h"

namespace corvelan {

void ReportGoodware(ConsoleState& con, const GoodwareCheck& check, const std::string& rule);

// What the leave-one-out line adds with goodware: the YARA rule's hits and
// the bound of its rate ("" when YARA scanned no goodware).
std::string GoodwareBeside(const GoodwareCheck& check, const std::string& rule);

}  // namespace corvelan
