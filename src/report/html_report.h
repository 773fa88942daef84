// The run as one HTML page (--html): the JSON document of the same run,
// rendered, so that the page and the JSON never disagree. Self-contained:
// inline style and script, allowed by the page's own policy and nothing
// else.
#pragma once

#include <string>

#include "report/json_report.h"

namespace corvelan {

// Whether this build writes the page at all (it needs the JSON document and
// SHA-256 for the policy's hashes).
bool HtmlAvailable();

std::string HtmlReportText(const RunReport& report);

}  // namespace corvelan
