// The Pascal include file that holds the signature.
#pragma once

#include <cstdint>

#include "compare/compare_state.h"
#include "exe/file_table.h"
#include "support/console.h"
#include "support/settings.h"

namespace corvelan {

// Turns /NOPAS on when the file's drive has no room at all.
void CheckDiskSpace(ConsoleState& con, Settings& settings);
void OpenPasFile(ConsoleState& con, FileState& files, const Settings& settings, PasFileState& pas);
void WritePasEntry(ConsoleState& con, const Settings& settings, PasFileState& pas,
                   std::uint8_t byte);
// Ends the last line, writes what is buffered and closes the file.
void ClosePasFile(ConsoleState& con, PasFileState& pas);

}  // namespace corvelan
