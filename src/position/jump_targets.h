// The targets of the six jump-following methods, computed from the bytes of
// the instruction alone: no file access and no messages, so that both the
// macro evaluator and the scanner rules can use them.
#pragma once

#include <cstdint>
#include <span>

#include "exe/dos_entry.h"
#include "exe/file_table.h"
#include "exe/pe_object_table.h"

namespace corvelan {

enum class JumpFailure : std::uint8_t {
  None,
  // The bytes at the position are not (or not wholly) the method's instruction.
  NoInstruction,
  // The target lies in front of the file or beyond its size.
  OutOfFile,
  // A far jump met in a DOS EXE file; only COM images are supported.
  FarJumpInExe,
};

struct JumpResult {
  std::int32_t Target = 0;  // file position (the pointer's position for FarJumpPointer)
  std::int32_t Rva = 0;     // the slot's CurrentRva after the jump
  JumpFailure Failure = JumpFailure::None;
};

// `instruction` holds the bytes the file had at `position`, as many as the
// method reads (fewer at the end of the file); `rva` is the RVA before the jump.
// j: E8/E9 near call or jump, EB/74/E3 short jump (conditional ones as taken).
JumpResult NearJumpTarget(std::span<const std::uint8_t> instruction, std::int32_t position,
                          std::int32_t rva, std::int32_t fileSize);
// k: E8 with a 32-bit displacement.
JumpResult Jump32Target(std::span<const std::uint8_t> instruction, std::int32_t position,
                        std::int32_t rva, std::int32_t fileSize);
// r: E9 with a 32-bit displacement, applied to the RVA and mapped through the object table.
JumpResult RvaJumpTarget(std::span<const std::uint8_t> instruction, std::int32_t rva,
                         const PEObjectTableHandler& objects, std::int32_t fileSize);
// m: B8..BF "MOV reg, value"; the value is an offset behind 100h in a COM file.
JumpResult MovJumpTarget(std::span<const std::uint8_t> instruction, std::int32_t position,
                         std::int32_t rva, ExeKind kind, std::int32_t fileSize);
// c: 9A far call, segment:offset counted from the load image.
JumpResult LongCallTarget(std::span<const std::uint8_t> instruction, const MzHeaderBytes& mzHeader,
                          std::int32_t fileSize);
// f, first step: FF 2E "jmp far [disp16]"; Target is the position of the far pointer.
JumpResult FarJumpPointer(std::span<const std::uint8_t> instruction, ExeKind kind);
// f, second step: the far pointer read there. The address it holds, as a COM
// image's segment and offset, and the target.
struct FarAddress {
  std::uint16_t Segment = 0;
  std::uint16_t Offset = 0;
};
FarAddress FarJumpAddress(std::span<const std::uint8_t> pointer);
JumpResult FarJumpTarget(std::span<const std::uint8_t> pointer, std::int32_t rva,
                         std::int32_t fileSize);

}  // namespace corvelan
