// The byte-by-byte walk over all files, its counters and stop conditions.
#pragma once

namespace corvelan {

struct Run;

void ReportCompareTotal(Run& run);
void CompareFiles(Run& run);

}  // namespace corvelan
