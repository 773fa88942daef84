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
// CS:IP as a file offset; never fails, since real-mode addresses wrap.
std::int32_t DosEntryOffset(const MzHeaderBytes& header);
// DosEntryOffset with its verbose report.
std::int32_t DosEntryPoint(ConsoleState& con, FileState& files, int slot);

enum class IpFailure : std::uint8_t {
  None,
  BeyondComFile,   // a COM start behind the end of the file
  NotComOrDosExe,  // the kind has no IP to change
  AboveMaximum,    // /ADDIP took the IP above FFFFh
  BelowMinimum,    // /ADDIP took the IP below 0
};

struct IpAdjustment {
  std::int32_t Start = 0;
  IpFailure Failure = IpFailure::None;
};

// The start /SETIP or /ADDIP (whichever is in force) gives a file of this
// kind: a COM file starts at the IP itself, a DOS EXE at CS:IP with the new IP.
IpAdjustment AdjustedStart(ExeKind kind, const MzHeaderBytes& header, std::int32_t fileSize,
                           const Settings& settings);
// Without /SETIP and /ADDIP the position as it is; otherwise AdjustedStart
// with its reports, a failure ending the run.
std::int32_t AdjustIp(ConsoleState& con, FileState& files, const Settings& settings, int slot,
                      std::int32_t position);

}  // namespace corvelan
