// Executable kind of every file, and the rule that all files share one kind.
#pragma once

#include <string_view>

#include "exe/file_table.h"
#include "support/console.h"
#include "support/settings.h"

namespace corvelan {

std::string_view KindName(ExeKind kind);
void CheckKind(ConsoleState& con, FileState& files, int slot, ExeKind kind);
void DetectKinds(ConsoleState& con, FileState& files, const Settings& settings);

}  // namespace corvelan
