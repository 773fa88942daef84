// The set of opened files, built from the file masks of the command line.
#pragma once

#include <string>
#include <vector>

#include "exe/file_table.h"
#include "support/console.h"

namespace corvelan {

// Opens the files the masks name, in the order of the masks, into slots 1 on.
// With `namesMustExist` a mask without wildcards that matches no file ends
// the run with "File not found", as a name with an extension does: a rule
// made from fewer files than were named would pass for the family's.
void BuildFileSet(ConsoleState& con, FileState& files, const std::vector<std::string>& masks,
                  bool namesMustExist = false);

}  // namespace corvelan
