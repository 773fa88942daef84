// The run's file slice: the ten file slots, how many are in use and opened,
// and the executable kind all of them share.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exe/exe_kind.h"
#include "exe/file_object.h"
#include "exe/pe_object_table.h"
#include "support/console.h"

namespace corvelan {

inline constexpr int FileSlotCount = 10;

// One step of a macro walk: a skip ("16") or a command letter ("j") with the
// opcode it met, and the positions before and after it.
struct WalkStep {
  std::string Command;
  std::int32_t From = 0;
  std::int32_t To = 0;
  std::optional<std::uint8_t> Opcode{};
};

struct FileSlot {
  TCVLFile File;
  std::array<std::uint8_t, MzHeaderSize> MzHeader{};
  std::int32_t BytesLeft = 0;
  std::int32_t CurrentRva = 0;
  PEObjectTableHandler ObjectTable;
  // Where the walk of this file starts, and its first bytes (see WalkKeep).
  std::int32_t StartPosition = 0;
  std::vector<std::uint8_t> WalkBytes;
  // The entry point's file offset, before /SETIP, /ADDIP and /MACRO move on
  // from it; none under /GOTO and /END, and for LE/LX files, whose entry is
  // not read.
  std::optional<std::int32_t> EntryPosition;
  // The opcode met at each command letter of the macro, in order.
  std::vector<std::uint8_t> MacroOpcodes;
  // Each step of the macro walk as it was taken.
  std::vector<WalkStep> MacroTrace;
};

using FileTableType = std::array<FileSlot, FileSlotCount>;

struct FileState {
  std::unique_ptr<FileTableType> FileTable;
  int FileCount = 0;
  int OpenedCount = 0;
  ExeKind CommonKind = NormalFile;

  // Slot k, 1 to 10.
  FileSlot& Slot(int k) { return (*FileTable)[static_cast<std::size_t>(k - 1)]; }
};

// Verbose bullet line: the file's Name, ": " and the text.
void FileMessage(ConsoleState& con, FileState& files, int slot, std::string_view text);

}  // namespace corvelan
