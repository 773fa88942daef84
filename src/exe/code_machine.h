// The processor a file's code is for, as its kind and headers say: COM, DOS
// EXE and NE files hold 16-bit x86 code, LE/LX files are read as 32-bit, a PE
// file holds what its machine field and optional header's magic name.
#pragma once

#include <cstdint>
#include <string>

#include "exe/exe_kind.h"
#include "exe/file_table.h"

namespace corvelan {

enum class CodeMachine { X86_16, X86_32, X86_64, Other };

struct FileMachine {
  CodeMachine Code = CodeMachine::Other;
  std::uint16_t PeField = 0;  // the PE header's machine field; 0 for other kinds
};

FileMachine MachineOf(const FileSlot& slot, ExeKind kind);

// "x86-16", "x86-32", "x86-64", or "machine 01C4h" for a PE file of another processor.
std::string MachineName(const FileMachine& machine);

}  // namespace corvelan
