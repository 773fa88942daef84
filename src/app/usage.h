// The plain summary that --help prints: the long options, the DOS-style
// switches and macro commands with the help menu's texts, the exit statuses.
#pragma once

#include <string>

namespace corvelan {

std::string UsageText();

}  // namespace corvelan
