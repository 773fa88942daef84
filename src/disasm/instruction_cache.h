// One file's instructions as decoded so far: a rule run builds a signature
// from the same files once, and once more without each of them, and each
// position is decoded once for all of these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "disasm/x86_decoder.h"

namespace corvelan {

class InstructionCache {
 public:
  // `code` must outlive the cache.
  InstructionCache(std::span<const std::uint8_t> code, CpuMode mode) : code_(code), mode_(mode) {}

  // The instruction at `position`, when it ends by `end` (at most the code's
  // size); nothing when the bytes there hold none, or one that runs past `end`.
  const Instruction* at(std::size_t position, std::size_t end);
  // Its length alone, 0 for none: where files part, the length is all a
  // signature asks of most positions.
  std::size_t lengthAt(std::size_t position, std::size_t end);

  CpuMode mode() const { return mode_; }

 private:
  static constexpr std::uint8_t NoInstruction = 0xFF;
  // The position's entry in decoded_, decoded when it was not yet.
  const std::optional<Instruction>& decode(std::size_t position);

  std::span<const std::uint8_t> code_;
  CpuMode mode_;
  // Per position, 1 + the index of its instruction in decoded_, 0 before it is
  // decoded: signatures look positions up far more often than they decode one.
  std::vector<std::uint32_t> index_;
  // Per position, the instruction's length, NoInstruction for none.
  std::vector<std::uint8_t> lengths_;
  // A deque keeps the instructions handed out where they are.
  std::deque<std::optional<Instruction>> decoded_;
};

}  // namespace corvelan
