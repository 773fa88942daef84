/*
 * Looks a byte up in the compile-time opcode table and returns a view of its text there.
 */
#include "disasm/disassembler.h"

#include "disasm/opcode_table.h"

namespace corvelan {

std::string_view OpcodeText(std::uint8_t byte) {
  const OpcodeEntry& entry = OpcodeTable[byte];
  return {entry.text, entry.length};
}

}  // namespace corvelan
