// The set of opened files, built from the file masks of the command line.
#pragma once

#include <string>
#include <vector>

#include "exe/file_table.h"
#include "support/console.h"

namespace corvelan {

// Opens the files the masks name, in the order of the masks, into slots 1 on.
void BuildFileSet(ConsoleState& con, FileState& files, const std::vector<std::string>& masks);

}  // namespace corvelan
