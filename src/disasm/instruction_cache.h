// One file's instructions as decoded so far: a rule run builds a signature
// from the same files once, and once more without each of them, and each
// position is decoded once for all of these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>

#include "disasm/x86_decoder.h"

namespace corvelan {

class InstructionCache {
 public:
  // `code` must outlive the cache.
  InstructionCache(std::span<const std::uint8_t> code, CpuMode mode) : code_(code), mode_(mode) {}

  // The instruction at `position`, when it ends by `end` (at most the code's
  // size); nothing when the bytes there hold none, or one that runs past `end`.
  const Instruction* at(std::size_t position, std::size_t end);

  CpuMode mode() const { return mode_; }

 private:
  std::span<const std::uint8_t> code_;
  CpuMode mode_;
  std::unordered_map<std::size_t, std::optional<Instruction>> decoded_;
};

}  // namespace corvelan
