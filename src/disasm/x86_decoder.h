// The x86 decoder of the scanner rules: one instruction at a time, with the
// place of each operand field, and its text with masked fields shown as "?".
// Built on Zydis where this build has it; nothing else includes its headers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace corvelan {

enum class CpuMode { Real16, Protected32, Long64 };

// The bit width of the code a mode decodes, as people name it ("16-bit").
int ModeBits(CpuMode mode);

enum class FieldKind {
  Displacement,  // of a memory operand
  Immediate,
  FarOffset,  // the offset half of a far pointer operand
  FarSegment,
};

// One displacement or immediate field inside an instruction's bytes.
struct OperandField {
  FieldKind Kind = FieldKind::Immediate;
  std::uint8_t Offset = 0;  // from the instruction's first byte
  std::uint8_t Size = 0;    // in bytes
  bool Relative = false;    // a branch distance
  bool RipRelative = false;
  // A memory displacement with neither base nor index register: an address.
  bool Absolute = false;
  // An immediate loaded into a general register whole (mov r, imm).
  bool LoadsRegister = false;
  std::uint64_t Value = 0;  // the field's bytes, zero-extended
};

// A general register, whatever part of it an instruction names (dl, dx,
// edx and rdx are one): its number in the instruction encoding plus one;
// 0 for none.
using RegisterId = std::uint8_t;
inline constexpr RegisterId RegisterAx = 1;
inline constexpr RegisterId RegisterDx = 3;

// General registers as a set: bit n for RegisterId n.
using RegisterSet = std::uint32_t;
inline bool Holds(RegisterSet set, RegisterId reg) { return (set >> reg & 1U) != 0; }

// mov r, imm: the register set, which of its bits (ah: 8 from bit 8) and the value.
struct RegisterLoad {
  RegisterId Register = 0;
  std::uint8_t Shift = 0;
  std::uint8_t Bits = 0;
  std::uint64_t Value = 0;
};

struct Instruction {
  std::uint8_t Length = 0;
  std::vector<OperandField> Fields;
  std::optional<RegisterLoad> Load;
  // The general registers it writes any part of, those it names and those it
  // implies (cwd writes dx, loop cx).
  RegisterSet Written = 0;
  // The registers it addresses memory through: the base and index of its
  // memory operands, those it names and those it implies (lodsb: si).
  RegisterSet Pointers = 0;
  // call, int n: code the straight line does not show runs before it goes on.
  bool Calls = false;
  // The vector of an int n.
  std::optional<std::uint8_t> Interrupt;
  // ret, retf, iret, an unconditional jmp, hlt, int3, ud2: the straight line
  // does not go on behind it.
  bool LeavesStraightLine = false;
};

// Whether this build decodes x86 instructions at all.
bool DecoderAvailable();
// The decoder library's version ("4.0.0"); empty without one.
std::string DecoderVersion();

// The instruction at the front of `bytes`; nothing when the bytes hold no
// valid instruction, or end inside one.
std::optional<Instruction> DecodeInstruction(std::span<const std::uint8_t> bytes, CpuMode mode);

// The text of the instruction at the front of `bytes` in Intel syntax,
// `address` its offset, so that branch targets read as offsets too. A field
// with bytes that `masked` marks (one flag a byte, from the front; may be
// shorter) is written as its bytes, most significant first, "??" for each
// masked one: "????????" when all are, [rip+????????] for a RIP-relative one,
// "0x0000????" for a field masked in part. Empty when the bytes hold no
// instruction.
std::string FormatInstruction(std::span<const std::uint8_t> bytes, CpuMode mode,
                              std::uint64_t address, const std::vector<bool>& masked = {});

}  // namespace corvelan
