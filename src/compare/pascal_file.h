// The Pascal include file that holds the signature.
#pragma once

#include <cstdint>

namespace corvelan {

struct Run;

void CheckDiskSpace(Run& run);
void OpenPasFile(Run& run);
void WritePasEntry(Run& run, std::uint8_t byte);
// Ends the last line, writes what is buffered and closes the file.
void ClosePasFile(Run& run);

}  // namespace corvelan
