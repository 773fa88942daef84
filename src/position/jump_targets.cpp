#include "position/jump_targets.h"

#include "disasm/opcodes.h"
#include "exe/image_layout.h"
#include "exe/little_endian.h"
#include "support/position_arithmetic.h"

namespace corvelan {

namespace {
constexpr std::size_t NearJumpSize = 3;
constexpr std::size_t ShortJumpSize = 2;
constexpr std::size_t Jump32Size = 5;
constexpr std::size_t MovSize = 3;
constexpr std::size_t LongCallSize = 5;
constexpr std::size_t FarJumpSize = 4;
constexpr std::size_t FarPointerSize = 4;

constexpr std::int64_t SegmentSpan = 65536;
// A COM image is loaded at offset 100h behind the program segment prefix.
constexpr std::int64_t ComOrigin = 0x100;
constexpr std::int64_t ComOriginParagraphs = ComOrigin / ParagraphSize;

JumpResult Landed(std::int32_t target, std::int32_t rva, std::int32_t fileSize) {
  const bool outside = target < 0 || target > fileSize;
  return {target, rva, outside ? JumpFailure::OutOfFile : JumpFailure::None};
}

JumpResult Missing() { return {0, 0, JumpFailure::NoInstruction}; }

std::int64_t NearJumpMove(std::int32_t position, std::int16_t displacement) {
  const std::int64_t move = displacement + static_cast<std::int64_t>(NearJumpSize);
  // A backward jump that would reach or pass the start of the file is taken
  // as a forward jump within its 64 KB segment.
  if (displacement < 0 && position + static_cast<std::int64_t>(displacement) > 0) return move;
  return (move % SegmentSpan + SegmentSpan) % SegmentSpan;
}

// The move of a 32-bit relative jump or call with the given opcode; false
// when the bytes are not wholly that instruction.
bool Move32(std::span<const std::uint8_t> b, std::uint8_t opcode, std::int64_t& move) {
  if (b.size() < Jump32Size || b[0] != opcode) return false;
  move = static_cast<std::int32_t>(ReadDword(&b[1])) + static_cast<std::int64_t>(Jump32Size);
  return true;
}
}  // namespace

JumpResult NearJumpTarget(std::span<const std::uint8_t> b, std::int32_t position, std::int32_t rva,
                          std::int32_t fileSize) {
  std::int64_t move = 0;
  // A short jump is whole in two bytes, as the last two of the file too.
  if (b.size() >= NearJumpSize && (b[0] == OpNearCall || b[0] == OpNearJump)) {
    move = NearJumpMove(position, static_cast<std::int16_t>(ReadWord(&b[1])));
  } else if (b.size() >= ShortJumpSize &&
             (b[0] == OpShortJump || b[0] == OpJumpIfZero || b[0] == OpJumpIfCxZero)) {
    move = static_cast<std::int8_t>(b[1]) + static_cast<std::int64_t>(ShortJumpSize);
  } else {
    return Missing();
  }
  return Landed(Wrap32(position + move), Wrap32(rva + move), fileSize);
}

JumpResult Jump32Target(std::span<const std::uint8_t> b, std::int32_t position, std::int32_t rva,
                        std::int32_t fileSize) {
  std::int64_t move = 0;
  if (!Move32(b, OpNearCall, move)) return Missing();
  return Landed(Wrap32(position + move), Wrap32(rva + move), fileSize);
}

JumpResult RvaJumpTarget(std::span<const std::uint8_t> b, std::int32_t rva,
                         const PEObjectTableHandler& objects, std::int32_t fileSize) {
  std::int64_t move = 0;
  if (!Move32(b, OpNearJump, move)) return Missing();
  // The move applies to the RVA; the object table turns it into a position.
  const std::int32_t moved = Wrap32(rva + move);
  return Landed(objects.rvaToOffset(moved), moved, fileSize);
}

JumpResult MovJumpTarget(std::span<const std::uint8_t> b, std::int32_t position, std::int32_t rva,
                         ExeKind kind, std::int32_t fileSize) {
  if (b.size() < MovSize || b[0] < OpLoadAxImmediate || b[0] > OpLoadDiImmediate) return Missing();
  const std::int64_t value = ReadWord(&b[1]);
  const std::int64_t move =
      kind == NormalFile ? (value - ComOrigin + SegmentSpan) % SegmentSpan : value;
  return Landed(Wrap32(position + move), Wrap32(rva + move), fileSize);
}

JumpResult LongCallTarget(std::span<const std::uint8_t> b, const MzHeaderBytes& mzHeader,
                          std::int32_t fileSize) {
  if (b.size() < LongCallSize || b[0] != OpFarCall) return Missing();
  // No fold at one megabyte and no relocation; the sum stays below 2.1 MB.
  const auto target = static_cast<std::int32_t>(
      ReadWord(&b[3]) * ParagraphSize + static_cast<std::int64_t>(DosHeaderBytes(mzHeader)) +
      ReadWord(&b[1]));
  return Landed(target, 0, fileSize);
}

JumpResult FarJumpPointer(std::span<const std::uint8_t> b, ExeKind kind) {
  if (b.size() < FarJumpSize || b[0] != OpGroupFF || b[1] != ModRmFarJumpDirect) return Missing();
  if (kind != NormalFile) return {0, 0, JumpFailure::FarJumpInExe};
  return {static_cast<std::int32_t>((ReadWord(&b[2]) - ComOrigin + SegmentSpan) % SegmentSpan), 0,
          JumpFailure::None};
}

FarAddress FarJumpAddress(std::span<const std::uint8_t> pointer) {
  if (pointer.size() < FarPointerSize) return {};
  return {static_cast<std::uint16_t>((ReadWord(&pointer[2]) - ComOriginParagraphs + SegmentSpan) %
                                     SegmentSpan),
          ReadWord(&pointer[0])};
}

JumpResult FarJumpTarget(std::span<const std::uint8_t> pointer, std::int32_t rva,
                         std::int32_t fileSize) {
  // The pointer is part of the instruction's operand: one the file holds
  // only in part leaves the far jump as absent as a cut instruction.
  if (pointer.size() < FarPointerSize) return Missing();
  const FarAddress address = FarJumpAddress(pointer);
  return Landed(static_cast<std::int32_t>(address.Segment * ParagraphSize + address.Offset), rva,
                fileSize);
}

}  // namespace corvelan
