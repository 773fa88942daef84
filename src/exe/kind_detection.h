// Executable kind of every file, and the rule that all files share one kind.
#pragma once

#include <string_view>

#include "exe/file_table.h"

namespace corvelan {

struct Run;

std::string_view KindName(ExeKind kind);
void CheckKind(Run& run, int slot, ExeKind kind);
void DetectKinds(Run& run);

}  // namespace corvelan
