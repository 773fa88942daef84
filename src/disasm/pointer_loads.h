// Which register loads in a stretch of code hand the code an address: a
// mov r, imm whose register the code then points with (the base or index of
// a memory operand, or ds:dx of a DOS call that takes a buffer or a name)
// before it writes the register again or the straight line ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "disasm/x86_decoder.h"

namespace corvelan {

// The offsets, in ascending order, of those loads in `code` decoded from its
// first byte on. A call, an int n or an instruction that leaves the straight
// line ends what is known of every register: the code behind it is not seen.
std::vector<std::size_t> PointerLoads(std::span<const std::uint8_t> code, CpuMode mode);

}  // namespace corvelan
