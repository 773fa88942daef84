// The refusals every output file shares, so that a signature never replaces
// a file by surprise or overwrites an input before it was compared.
#pragma once

#include <string>
#include <string_view>

namespace corvelan {

struct Run;

// Ends the run when the file at `hostPath` exists (unless /OVER) or is one of
// the opened input files; `shownName` is the name as the user gave it.
void CheckOutputFile(Run& run, std::string_view shownName, const std::string& hostPath);

[[noreturn]] void OutputFileExists(Run& run, std::string_view shownName);

}  // namespace corvelan
