#include "disasm/disassembler.h"

#include "disasm/opcode_table.h"
#include "support/console.h"

namespace corvelan {

std::string_view OpcodeText(std::uint8_t byte) {
  const OpcodeEntry& entry = OpcodeTable[byte];
  return {entry.text, entry.length};
}

void DisassembleByte(ConsoleState& con, std::uint8_t byte) {
  DosWrite(con, InstructionColumn);
  DosWrite(con, OpcodeText(byte));
}

}  // namespace corvelan
