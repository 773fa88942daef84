// Where comparing starts in every file: /GOTO, /END, or the entry point
// adjusted by /SETIP or /ADDIP and walked by /MACRO.
#pragma once

#include "exe/file_table.h"
#include "support/console.h"
#include "support/settings.h"

namespace corvelan {

void SetStartPositions(ConsoleState& con, FileState& files, const Settings& settings);

// Walks each file on from the start it has by the macro of `settings`, as
// if that macro had followed the one already walked (--search).
void ContinueStartPositions(ConsoleState& con, FileState& files, const Settings& settings);

}  // namespace corvelan
