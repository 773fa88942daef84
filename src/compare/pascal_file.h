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
void WritePasEntry(const Settings& settings, PasFileState& pas, std::uint8_t byte);
// Ends the last line, writes what is buffered and closes the file, which
// keeps its temporary name until KeepPasFile or DropPasFile.
void ClosePasFile(PasFileState& pas);
// The closed file takes its name; the I/O code of a failure, whose file is then removed.
int KeepPasFile(PasFileState& pas);
// The closed file is removed, and with `oldToo` a file that had the name
// before, so that the name is free afterwards.
void DropPasFile(ConsoleState& con, PasFileState& pas, bool oldToo);

}  // namespace corvelan
