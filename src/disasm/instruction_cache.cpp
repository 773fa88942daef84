#include "disasm/instruction_cache.h"

namespace corvelan {

const std::optional<Instruction>& InstructionCache::decode(std::size_t position) {
  if (index_.empty()) {
    index_.resize(code_.size(), 0);
    lengths_.resize(code_.size(), 0);
  }
  std::uint32_t& index = index_[position];
  if (index == 0) {
    // Decoded against all the bytes there are: the same bytes give the same
    // instruction, and an end nearer than the code's is checked by the callers.
    const std::optional<Instruction>& insn =
        decoded_.emplace_back(DecodeInstruction(code_.subspan(position), mode_));
    index = static_cast<std::uint32_t>(decoded_.size());
    lengths_[position] = insn ? insn->Length : NoInstruction;
  }
  return decoded_[index - 1];
}

const Instruction* InstructionCache::at(std::size_t position, std::size_t end) {
  if (position >= code_.size()) return nullptr;
  const std::optional<Instruction>& insn = decode(position);
  if (!insn || position + insn->Length > end) return nullptr;
  return &*insn;
}

std::size_t InstructionCache::lengthAt(std::size_t position, std::size_t end) {
  if (position >= code_.size()) return 0;
  if (lengths_.empty() || lengths_[position] == 0) decode(position);
  const std::size_t length = lengths_[position];
  return length == NoInstruction || position + length > end ? 0 : length;
}

}  // namespace corvelan
