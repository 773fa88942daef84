// The run as one HTML page (--html): the JSON document of the same run,
// rendered, so that the page and the JSON never disagree. Self-contained:
// inline style and script, allowed by the page's own policy and nothing
// else.
#pragma once

#include <string>

#include "report/json_report.h"

namespace corvelan {

// The page; it needs the JSON document (JsonAvailable) and SHA-256 for its
// policy's hashes (Sha256Available).
std::string HtmlReportText(const RunReport& report);

}  // namespace corvelan
