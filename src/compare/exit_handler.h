// Runs once at every ending: summary, closing files, keeping or deleting the
// Pascal file.
#pragma once

#include "compare/compare_state.h"
#include "exe/file_table.h"
#include "support/console.h"
#include "support/settings.h"

namespace corvelan {

void ExitHandler(ConsoleState& con, FileState& files, const Settings& settings, CompareState& cmp);

}  // namespace corvelan
