#include "position/jump_targets.h"

#include "exe/image_layout.h"
#include "exe/walk_domain.h"
#include "position/macro_steps.h"
#include "support/position_arithmetic.h"

namespace corvelan {

namespace {
constexpr std::size_t FarPointerSize = 4;

JumpResult Landed(std::int64_t target, std::int64_t rva, std::int32_t fileSize) {
  // Positions and RVAs are 32-bit: a sum beyond them wraps, and a wrapped
  // position lies in front of the file.
  const std::int32_t position = Wrap32(target);
  const bool outside = position < 0 || position > fileSize;
  return {position, Wrap32(rva), outside ? JumpFailure::OutOfFile : JumpFailure::None};
}

JumpResult Missing() { return {0, 0, JumpFailure::NoInstruction}; }

// The instruction's bytes as the step reads them, at their file position.
WalkDomain At(std::span<const std::uint8_t> b, std::int32_t position) {
  WalkDomain d;
  d.window(position, b);
  return d;
}

JumpResult Result(const WalkDomain& d, const Place<std::int64_t>& to, std::int32_t fileSize) {
  if (d.fault() != StepFault::None) return Missing();
  return Landed(to.Position, to.Rva, fileSize);
}
}  // namespace

JumpResult NearJumpTarget(std::span<const std::uint8_t> b, std::int32_t position, std::int32_t rva,
                          std::int32_t fileSize) {
  WalkDomain d = At(b, position);
  return Result(d, NearJumpStep(d, {position, rva}, steps::NearJumps, steps::ShortJumps), fileSize);
}

JumpResult Jump32Target(std::span<const std::uint8_t> b, std::int32_t position, std::int32_t rva,
                        std::int32_t fileSize) {
  WalkDomain d = At(b, position);
  return Result(d, Jump32Step(d, {position, rva}), fileSize);
}

JumpResult RvaJumpTarget(std::span<const std::uint8_t> b, std::int32_t rva,
                         const PEObjectTableHandler& objects, std::int32_t fileSize) {
  // The instruction is read at its own position, which the step does not
  // otherwise need: the move applies to the RVA.
  WalkDomain d = At(b, 0);
  d.objects(objects);
  return Result(d, RvaJumpStep(d, {0, rva}), fileSize);
}

JumpResult MovJumpTarget(std::span<const std::uint8_t> b, std::int32_t position, std::int32_t rva,
                         ExeKind kind, std::int32_t fileSize) {
  WalkDomain d = At(b, position);
  return Result(d, MovJumpStep(d, {position, rva}, steps::MovLoads, kind == NormalFile), fileSize);
}

JumpResult LongCallTarget(std::span<const std::uint8_t> b, const MzHeaderBytes& mzHeader,
                          std::int32_t fileSize) {
  // Read at a position past the header, so that the two windows never meet.
  constexpr std::int32_t Beyond = MzHeaderSize;
  WalkDomain d = At(b, Beyond);
  d.window(0, mzHeader);
  return Result(d, LongCallStep(d, {Beyond, 0}), fileSize);
}

JumpResult FarJumpPointer(std::span<const std::uint8_t> b, ExeKind kind) {
  WalkDomain d = At(b, 0);
  const std::int64_t pointer = FarPointerStep(d, std::int64_t{0});
  if (d.fault() != StepFault::None) return Missing();
  if (kind != NormalFile) return {0, 0, JumpFailure::FarJumpInExe};
  return {static_cast<std::int32_t>(pointer), 0, JumpFailure::None};
}

FarAddress FarJumpAddress(std::span<const std::uint8_t> pointer) {
  if (pointer.size() < FarPointerSize) return {};
  WalkDomain d = At(pointer, 0);
  const Place<std::int64_t> to = FarTargetStep(d, std::int64_t{0}, std::int64_t{0});
  const auto offset = static_cast<std::uint16_t>(d.U16(0));
  return {static_cast<std::uint16_t>((to.Position - offset) / ParagraphSize), offset};
}

JumpResult FarJumpTarget(std::span<const std::uint8_t> pointer, std::int32_t rva,
                         std::int32_t fileSize) {
  // The pointer is part of the instruction's operand: one the file holds
  // only in part leaves the far jump as absent as a cut instruction.
  WalkDomain d = At(pointer, 0);
  return Result(d, FarTargetStep(d, std::int64_t{0}, std::int64_t{rva}), fileSize);
}

}  // namespace corvelan
