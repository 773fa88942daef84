// The refusals every output file shares, so that a signature never replaces
// a file by surprise or overwrites an input before it was compared.
#pragma once

#include <string>
#include <string_view>

#include "exe/file_table.h"
#include "support/console.h"

namespace corvelan {

// Ends the run when the file at `hostPath` exists (unless `overwrite`) or is
// one of the opened input files; `shownName` is the name as the user gave it.
void CheckOutputFile(ConsoleState& con, FileState& files, bool overwrite,
                     std::string_view shownName, const std::string& hostPath);

[[noreturn]] void OutputFileExists(ConsoleState& con, std::string_view shownName);

// Ends the run when the output of a long option is a directory: nothing can
// be put in its place, not even with /OVER, and the run would do all its
// work for a rename that fails.
void RefuseDirectory(ConsoleState& con, std::string_view shownName, const std::string& hostPath);

}  // namespace corvelan
