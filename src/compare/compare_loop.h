// The byte-by-byte walk over all files, its counters and stop conditions.
#pragma once

#include "compare/compare_state.h"
#include "exe/file_table.h"
#include "support/console.h"
#include "support/settings.h"

namespace corvelan {

void ReportCompareTotal(ConsoleState& con, FileState& files, const Settings& settings,
                        WalkState& walk);
void CompareFiles(ConsoleState& con, FileState& files, const Settings& settings, CompareState& cmp);

}  // namespace corvelan
