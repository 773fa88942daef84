// The run's file slice: the ten file slots, how many are in use and opened,
// and the executable kind all of them share.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "exe/exe_kind.h"
#include "exe/file_object.h"
#include "exe/pe_object_table.h"
#include "support/console.h"

namespace corvelan {

inline constexpr int FileSlotCount = 10;

struct FileSlot {
  TCVLFile File;
  std::array<std::uint8_t, MzHeaderSize> MzHeader{};
  std::int32_t BytesLeft = 0;
  std::int32_t CurrentRva = 0;
  PEObjectTableHandler ObjectTable;
  // Where the walk of this file starts, and its first bytes (see WalkKeep).
  std::int32_t StartPosition = 0;
  std::vector<std::uint8_t> WalkBytes;
  // The opcode met at each command letter of the macro, in order.
  std::vector<std::uint8_t> MacroOpcodes;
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
