// Which register loads in a file's straight line hand the code an address:
// a mov r, imm whose register the code then points with (the base or index
// of a memory operand, or ds:dx of a DOS call that takes a buffer or a name)
// before it writes the register again or the straight line ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>

#include "disasm/x86_decoder.h"

namespace corvelan {

class PointerLoadTracker {
 public:
  // The next instruction of the straight line, at `offset`. A call, an int n
  // or an instruction that leaves the straight line ends what is known of
  // every register: the code behind it is not seen.
  void step(std::size_t offset, const Instruction& insn);
  // The straight line breaks here (bytes that hold no instruction, or that
  // the code is not read as): nothing is known of any register.
  void forget();
  // The offsets of the loads, so far, whose register the code pointed with.
  const std::set<std::size_t>& used() const { return used_; }

 private:
  bool pointsWith(const Instruction& insn, RegisterId reg) const;
  std::optional<std::uint8_t> ahAfter(const Instruction& insn) const;

  std::map<RegisterId, std::size_t> loads_;  // register -> offset of the load it holds
  std::optional<std::uint8_t> ah_;           // where a mov set it
  std::set<std::size_t> used_;
};

}  // namespace corvelan
