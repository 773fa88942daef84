// DOS EXE entry point (CS:IP as a file offset) and the /SETIP, /ADDIP moves.
#pragma once

#include <array>
#include <cstdint>

#include "exe/file_object.h"
#include "exe/file_table.h"
#include "support/console.h"
#include "support/settings.h"

namespace corvelan {

using MzHeaderBytes = std::array<std::uint8_t, MzHeaderSize>;

// Header paragraphs x 16: the bytes in front of the load image.
std::uint32_t DosHeaderBytes(const MzHeaderBytes& header);
std::int32_t DosEntryOffset(const MzHeaderBytes& header);
std::int32_t DosEntryPoint(ConsoleState& con, FileState& files, int slot);
std::int32_t AdjustIp(ConsoleState& con, FileState& files, const Settings& settings, int slot,
                      std::int32_t position);

}  // namespace corvelan
