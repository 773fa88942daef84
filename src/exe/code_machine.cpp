/*
 * Derives the processor from a file's kind, looking into the headers just for PE files, and turns
 * the answer into text for messages.
 */
#include "exe/code_machine.h"

#include "exe/image_layout.h"
#include "exe/little_endian.h"
#include "support/text.h"

namespace corvelan {

namespace {
// The PE header's machine field, from its signature, and the two x86 values.
constexpr std::size_t MachineField = 0x04;
constexpr std::uint16_t MachineI386 = 0x14C;
constexpr std::uint16_t MachineAmd64 = 0x8664;
}  // namespace

FileMachine MachineOf(const FileSlot& slot, ExeKind kind) {
  switch (kind) {
    case NormalFile:
    case DosExe:
    case NewExe:
      return {.Code = CodeMachine::X86_16};
    case LinearExe:
      return {.Code = CodeMachine::X86_32};
    case PortableExe:
      break;
  }
  const NewHeaderBytes& header = slot.File.NewHeader;
  const std::uint16_t machine = ReadWord(&header[MachineField]);
  const std::uint16_t magic = ReadWord(&header[pe::MagicField]);
  FileMachine result{.PeField = machine};
  // The machine field and the optional header's magic must agree. A field of 14Ch with the PE32+
  // magic stays Other, and so does 8664h with the PE32 magic.
  if (machine == MachineI386 && magic == pe::Pe32Magic) result.Code = CodeMachine::X86_32;
  if (machine == MachineAmd64 && magic == pe::Pe32PlusMagic) result.Code = CodeMachine::X86_64;
  return result;
}

std::string MachineName(const FileMachine& machine) {
  switch (machine.Code) {
    case CodeMachine::X86_16:
      return "x86-16";
    case CodeMachine::X86_32:
      return "x86-32";
    case CodeMachine::X86_64:
      return "x86-64";
    case CodeMachine::Other:
      break;
  }
  // Other alone gets here; PeField was filled in even when the magic did not fit, so the text can
  // still name it.
  return "machine " + HexWord(machine.PeField) + "h";
}

}  // namespace corvelan
