// Executable kind of every file, and the rule that all files share one kind.
#pragma once

#include <string_view>

#include "app/run.h"

namespace corvelan {

std::string_view KindName(ExeKind kind);
void CheckKind(Run& run, int slot, ExeKind kind);
void DetectKinds(Run& run);

}  // namespace corvelan
