#include "disasm/instruction_cache.h"

namespace corvelan {

const Instruction* InstructionCache::at(std::size_t position, std::size_t end) {
  if (position >= code_.size()) return nullptr;
  auto found = decoded_.find(position);
  if (found == decoded_.end()) {
    // Decoded against all the bytes there are: the same bytes give the same
    // instruction, and an end nearer than the code's is checked below.
    found = decoded_.emplace(position, DecodeInstruction(code_.subspan(position), mode_)).first;
  }
  const std::optional<Instruction>& insn = found->second;
  if (!insn || position + insn->Length > end) return nullptr;
  return &*insn;
}

}  // namespace corvelan
