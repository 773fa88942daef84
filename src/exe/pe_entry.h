// Entry point of a portable executable through its object table.
#pragma once

#include <cstdint>

#include "exe/file_object.h"
#include "exe/file_table.h"
#include "exe/pe_object_table.h"
#include "support/console.h"

namespace corvelan {

// Where the object table lies and what it takes to read it, from the PE header.
struct PeObjectTablePlace {
  std::uint8_t ObjectCount = 0;  // the low byte of the count: 256 objects count as none
  std::int32_t Offset = 0;
  std::uint32_t FileAlignment = 0;
};
PeObjectTablePlace PeObjectTableOf(const NewHeaderBytes& header, std::int32_t headerOffset);

enum class PeEntryFailure : std::uint8_t { None, BeyondFile };

struct PeEntry {
  std::int32_t Offset = 0;  // also given when BeyondFile, for the report
  std::int32_t Rva = 0;
  PeEntryFailure Failure = PeEntryFailure::None;
};

// The entry point through an object table already read; no file access, no messages.
PeEntry PeEntryOffset(const NewHeaderBytes& header, const PEObjectTableHandler& objects,
                      std::int32_t fileSize);

// Reads the object table into the slot, sets its CurrentRva and reports a
// failure fatally.
std::int32_t PeEntryPoint(ConsoleState& con, FileState& files, int slot);

}  // namespace corvelan
