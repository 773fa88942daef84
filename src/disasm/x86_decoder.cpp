/*
 * Turns the bytes at the front of a span into a record of one instruction, or into its Intel text,
 * by way of Zydis. Both routes begin with the same decoding step, which yields nothing for bytes
 * that hold no complete valid instruction. The record is then filled from the raw fields, the
 * operands and the mnemonic. The text comes from Zydis's formatter with three of its printers
 * replaced, so that masked fields come out as question marks. Without Zydis the same functions
 * exist but report no decoder and return empty results.
 */
#include "disasm/x86_decoder.h"

#ifdef CORVELAN_HAVE_ZYDIS
#include <Zydis/Zydis.h>

#include <algorithm>
#include <array>
#include <utility>
#endif

namespace corvelan {

int ModeBits(CpuMode mode) {
  switch (mode) {
    case CpuMode::Real16:
      return 16;
    case CpuMode::Protected32:
      return 32;
    case CpuMode::Long64:
      return 64;
  }
  // Reached only by a value that is none of the enumerators. With no default label, a compiler can
  // warn when a new mode is left out.
  return 0;
}

#ifndef CORVELAN_HAVE_ZYDIS

// Callers need no build switch of their own: without Zydis they get the same answers as for bytes
// that cannot be decoded.
bool DecoderAvailable() { return false; }

std::string DecoderVersion() { return ""; }

std::optional<Instruction> DecodeInstruction(std::span<const std::uint8_t>, CpuMode) {
  return std::nullopt;
}

std::string FormatInstruction(std::span<const std::uint8_t>, CpuMode, std::uint64_t,
                              const std::vector<bool>&) {
  return {};
}

#else

namespace {
constexpr unsigned BitsPerByte = 8;
constexpr std::uint8_t HighByteShift = 8;

// The operand array has the full size that ZydisDecoderDecodeFull requires; the code below reads
// only the first operand_count entries.
struct Decoded {
  ZydisDecodedInstruction Insn;
  std::array<ZydisDecodedOperand, ZYDIS_MAX_OPERAND_COUNT> Operands;
};

ZydisMachineMode MachineMode(CpuMode mode) {
  switch (mode) {
    case CpuMode::Real16:
      return ZYDIS_MACHINE_MODE_REAL_16;
    case CpuMode::Protected32:
      return ZYDIS_MACHINE_MODE_LEGACY_32;
    case CpuMode::Long64:
      break;
  }
  return ZYDIS_MACHINE_MODE_LONG_64;
}

// Machine mode and stack width have to be chosen as a pair, since Zydis checks that they fit
// together. Invalid bytes and an instruction cut off by the end of the span both give nothing.
std::optional<Decoded> Decode(std::span<const std::uint8_t> bytes, CpuMode mode) {
  ZydisDecoder decoder;
  const auto [machine, stack] = [&]() -> std::pair<ZydisMachineMode, ZydisStackWidth> {
    switch (mode) {
      case CpuMode::Real16:
        return {ZYDIS_MACHINE_MODE_REAL_16, ZYDIS_STACK_WIDTH_16};
      case CpuMode::Protected32:
        return {ZYDIS_MACHINE_MODE_LEGACY_32, ZYDIS_STACK_WIDTH_32};
      case CpuMode::Long64:
        break;
    }
    return {ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64};
  }();
  if (!ZYAN_SUCCESS(ZydisDecoderInit(&decoder, machine, stack))) return std::nullopt;
  Decoded decoded;
  if (!ZYAN_SUCCESS(ZydisDecoderDecodeFull(&decoder, bytes.data(), bytes.size(), &decoded.Insn,
                                           decoded.Operands.data()))) {
    return std::nullopt;
  }
  // The decoder never reports more than it was given; a check costs nothing.
  if (decoded.Insn.length == 0 || decoded.Insn.length > bytes.size()) return std::nullopt;
  return decoded;
}

// Reads a little-endian field from its last byte to its first: 34 12 becomes 12h, then 1234h.
// Nothing is sign-extended, and a size of 0 gives 0. The field must lie inside the bytes, which
// holds for fields of an instruction that Decode accepted.
std::uint64_t FieldValue(std::span<const std::uint8_t> bytes, unsigned offset, unsigned size) {
  std::uint64_t value = 0;
  for (unsigned i = size; i > 0; --i) value = value << BitsPerByte | bytes[offset + i - 1];
  return value;
}

// Byte registers are left out on purpose: a load into one does not set a whole register, and none
// can be a base or index.
bool IsGeneralRegister(ZydisRegister reg) {
  const ZydisRegisterClass cls = ZydisRegisterGetClass(reg);
  return cls == ZYDIS_REGCLASS_GPR16 || cls == ZYDIS_REGCLASS_GPR32 || cls == ZYDIS_REGCLASS_GPR64;
}

// These four name bits 8 to 15 of their register, so a load into one gets a shift of 8.
bool IsHighByte(ZydisRegister reg) {
  return reg == ZYDIS_REGISTER_AH || reg == ZYDIS_REGISTER_CH || reg == ZYDIS_REGISTER_DH ||
         reg == ZYDIS_REGISTER_BH;
}

// Ours for any part of a general register; 0 for any other register.
RegisterId Id(CpuMode mode, ZydisRegister reg) {
  if (!IsGeneralRegister(reg) && ZydisRegisterGetClass(reg) != ZYDIS_REGCLASS_GPR8) return 0;
  // The number is taken from the enclosing register because byte registers are numbered
  // differently: ah is encoded as 4, but as part of ax it has number 0 and so becomes RegisterAx,
  // 1. One is added to keep 0 free for "none".
  const ZyanI8 number =
      ZydisRegisterGetId(ZydisRegisterGetLargestEnclosing(MachineMode(mode), reg));
  return number < 0 ? 0 : static_cast<RegisterId>(number + 1);
}

// Conditional jumps and loops are not listed, because the next instruction runs when they are not
// taken. Calls are not either; DecodeInstruction marks them separately.
bool Leaves(const ZydisDecodedInstruction& insn) {
  switch (insn.mnemonic) {
    case ZYDIS_MNEMONIC_RET:
    case ZYDIS_MNEMONIC_IRET:
    case ZYDIS_MNEMONIC_IRETD:
    case ZYDIS_MNEMONIC_IRETQ:
    case ZYDIS_MNEMONIC_JMP:
    case ZYDIS_MNEMONIC_HLT:
    case ZYDIS_MNEMONIC_INT3:
    case ZYDIS_MNEMONIC_UD2:
      return true;
    default:
      return false;
  }
}

// The memory operand that holds the displacement, if any.
const ZydisDecodedOperand* MemoryOperand(const Decoded& d) {
  // Memory operands without a displacement, such as the one lodsb implies, are passed over. The
  // first match is returned as a pointer into `d`, so it lives no longer than that.
  for (unsigned i = 0; i < d.Insn.operand_count; ++i) {
    const ZydisDecodedOperand& op = d.Operands[i];
    if (op.type == ZYDIS_OPERAND_TYPE_MEMORY && op.mem.disp.has_displacement) return &op;
  }
  return nullptr;
}

// The raw field a formatter callback is printing, found by its operand.
struct FieldPlace {
  // Offset counts bytes from the start of the instruction; a Size of 0 means there is no such
  // field.
  unsigned Offset = 0, Size = 0;
  std::uint64_t Value = 0;  // as the field's bytes hold it
};

// What the formatter's hooks need: which bytes are masked, and Zydis's own
// printers for the fields that are not.
struct MaskContext {
  // Points at the caller's flags, so it is good only during the formatting call that gets this
  // context as its user data.
  const std::vector<bool>* Masked = nullptr;
  ZydisFormatterFunc PrintImm = nullptr;
  ZydisFormatterFunc PrintDisp = nullptr;
  ZydisFormatterFunc PrintAddressAbs = nullptr;
};

// One masked byte is enough to send the whole field to PrintQuestionMarks. Bytes past the end of
// the flags count as kept, which lets callers pass a short or empty vector.
bool IsMasked(const MaskContext& mask, FieldPlace place) {
  if (place.Size == 0) return false;
  for (unsigned i = place.Offset; i < place.Offset + place.Size; ++i) {
    if (i < mask.Masked->size() && (*mask.Masked)[i]) return true;
  }
  return false;
}

FieldPlace ImmediatePlace(const ZydisFormatterContext* context) {
  // Immediate operands take the raw immediate fields in their order.
  unsigned index = 0;
  // Counts the immediates in front of the current operand: for enter 10h, 1 the second operand
  // finds one before it and takes raw field 1. The loop ends only because the current operand is
  // an element of this same array.
  for (const ZydisDecodedOperand* op = context->operands; op != context->operand; ++op) {
    if (op->type == ZYDIS_OPERAND_TYPE_IMMEDIATE) ++index;
  }
  // Zydis keeps two raw immediates, so a higher index has no field and is reported as not masked.
  if (index >= 2) return {};
  const auto& imm = context->instruction->raw.imm[index];
  return {imm.offset, imm.size / BitsPerByte, imm.value.u};
}

FieldPlace DisplacementPlace(const ZydisFormatterContext* context) {
  const auto& disp = context->instruction->raw.disp;
  // A negative displacement is sign-extended by the cast, which does no harm: the printer takes
  // out only the low Size bytes, so FEh stays FEh.
  return {disp.offset, disp.size / BitsPerByte, static_cast<std::uint64_t>(disp.value)};
}

// A field masked whole is "?" digits; one masked in part (the first bytes
// kept as the files hold them) shows the bytes it keeps, most significant first.
ZyanStatus PrintQuestionMarks(ZydisFormatterBuffer* buffer, const MaskContext& mask,
                              FieldPlace place, bool sign) {
  ZyanString* text = nullptr;
  ZYAN_CHECK(ZydisFormatterBufferAppend(buffer, ZYDIS_TOKEN_IMMEDIATE));
  ZYAN_CHECK(ZydisFormatterBufferGetString(buffer, &text));
  static const char Digits[] = "0123456789ABCDEF";
  // A displacement follows a register, so it needs its own sign; with masked bytes the true sign
  // may be unknown, and "+" is written in either case.
  std::string marks(sign ? "+" : "");
  bool whole = true;
  std::string digits;
  for (unsigned i = place.Size; i > 0; --i) {
    const unsigned at = place.Offset + i - 1;
    if (at < mask.Masked->size() && (*mask.Masked)[at]) {
      digits += "??";
      continue;
    }
    whole = false;
    // The value holds the field with its first byte lowest, so byte i - 1 of the field sits (i -
    // 1) * 8 bits up.
    const auto byte = static_cast<unsigned>(place.Value >> ((i - 1) * BitsPerByte) & 0xFF);
    digits += Digits[byte >> 4];
    digits += Digits[byte & 0x0F];
  }
  marks += whole ? digits : "0x" + digits;
  ZyanStringView view;
  // The view points into `marks`, which must stay unchanged until the append below has copied it.
  ZYAN_CHECK(ZyanStringViewInsideBuffer(&view, marks.c_str()));
  return ZyanStringAppend(text, &view);
}

ZyanStatus HookImm(const ZydisFormatter* formatter, ZydisFormatterBuffer* buffer,
                   ZydisFormatterContext* context) {
  // The user data is the MaskContext that FormatInstruction hands to the formatter; the other two
  // hooks rely on the same.
  const auto& mask = *static_cast<const MaskContext*>(context->user_data);
  const FieldPlace place = ImmediatePlace(context);
  if (IsMasked(mask, place)) return PrintQuestionMarks(buffer, mask, place, false);
  return mask.PrintImm(formatter, buffer, context);
}

ZyanStatus HookDisp(const ZydisFormatter* formatter, ZydisFormatterBuffer* buffer,
                    ZydisFormatterContext* context) {
  const auto& mask = *static_cast<const MaskContext*>(context->user_data);
  const FieldPlace place = DisplacementPlace(context);
  if (IsMasked(mask, place)) return PrintQuestionMarks(buffer, mask, place, true);
  return mask.PrintDisp(formatter, buffer, context);
}

// Branch targets print as addresses: a masked distance leaves the target open.
ZyanStatus HookAddressAbs(const ZydisFormatter* formatter, ZydisFormatterBuffer* buffer,
                          ZydisFormatterContext* context) {
  const auto& mask = *static_cast<const MaskContext*>(context->user_data);
  // An address comes either from a memory operand, whose field is the displacement, or from a
  // branch, whose distance is a raw immediate.
  const FieldPlace place = context->operand->type == ZYDIS_OPERAND_TYPE_MEMORY
                               ? DisplacementPlace(context)
                               : ImmediatePlace(context);
  if (IsMasked(mask, place)) return PrintQuestionMarks(buffer, mask, place, false);
  return mask.PrintAddressAbs(formatter, buffer, context);
}
}  // namespace

bool DecoderAvailable() { return true; }

std::string DecoderVersion() {
  // Asked of the library itself, so the answer is the version in use at run time, not the one in
  // the headers.
  const ZyanU64 version = ZydisGetVersion();
  return std::to_string(ZYDIS_VERSION_MAJOR(version)) + "." +
         std::to_string(ZYDIS_VERSION_MINOR(version)) + "." +
         std::to_string(ZYDIS_VERSION_PATCH(version));
}

// Fields are listed with the displacement first and the immediates after it. In a mov of an
// immediate into a register there is no displacement, so the first field is the immediate; the
// load below and PointerLoadTracker both depend on that.
std::optional<Instruction> DecodeInstruction(std::span<const std::uint8_t> bytes, CpuMode mode) {
  const std::optional<Decoded> d = Decode(bytes, mode);
  if (!d) return std::nullopt;
  const ZydisDecodedInstruction& insn = d->Insn;
  Instruction result;
  result.Length = insn.length;
  result.LeavesStraightLine = Leaves(insn);
  // Zydis gives raw field sizes in bits, so 16 becomes 2 bytes here and for the immediates.
  if (insn.raw.disp.size != 0) {
    const ZydisDecodedOperand* mem = MemoryOperand(*d);
    OperandField field{.Kind = FieldKind::Displacement,
                       .Offset = insn.raw.disp.offset,
                       .Size = static_cast<std::uint8_t>(insn.raw.disp.size / BitsPerByte)};
    if (mem != nullptr) {
      field.RipRelative = mem->mem.base == ZYDIS_REGISTER_RIP;
      // True for mov ax, [1234h], false for mov ax, [bx+4].
      field.Absolute =
          mem->mem.base == ZYDIS_REGISTER_NONE && mem->mem.index == ZYDIS_REGISTER_NONE;
    }
    result.Fields.push_back(field);
  }
  // A far pointer is one operand but fills both raw immediates. EA 00 01 00 20 has the offset
  // 0100h at byte 1 and the segment 2000h at byte 3, and they must be told apart from ordinary
  // immediates.
  const bool pointer = std::any_of(
      d->Operands.begin(), d->Operands.begin() + insn.operand_count,
      [](const ZydisDecodedOperand& op) { return op.type == ZYDIS_OPERAND_TYPE_POINTER; });
  const bool movesImmediate = insn.mnemonic == ZYDIS_MNEMONIC_MOV &&
                              insn.operand_count_visible == 2 &&
                              d->Operands[0].type == ZYDIS_OPERAND_TYPE_REGISTER &&
                              d->Operands[1].type == ZYDIS_OPERAND_TYPE_IMMEDIATE;
  const ZydisRegister target = movesImmediate ? d->Operands[0].reg.value : ZYDIS_REGISTER_NONE;
  // mov r, imm into a whole register: the immediate may be an address the code points with.
  const bool loads = movesImmediate && IsGeneralRegister(target);
  for (unsigned i = 0; i < 2; ++i) {
    const auto& imm = insn.raw.imm[i];
    if (imm.size == 0) continue;
    OperandField field{.Kind = FieldKind::Immediate,
                       .Offset = imm.offset,
                       .Size = static_cast<std::uint8_t>(imm.size / BitsPerByte),
                       .Relative = imm.is_relative != 0,
                       .LoadsRegister = loads};
    if (pointer) field.Kind = i == 0 ? FieldKind::FarOffset : FieldKind::FarSegment;
    result.Fields.push_back(field);
  }
  for (OperandField& field : result.Fields) {
    field.Value = FieldValue(bytes, field.Offset, field.Size);
  }
  // Byte registers count here too, though their fields are not marked LoadsRegister. B4 4C, mov
  // ah, 4Ch, gives register 1, shift 8, 8 bits and value 4Ch, from which the pointer tracker
  // learns ah.
  if (Id(mode, target) != 0 && !result.Fields.empty()) {
    result.Load = RegisterLoad{
        .Register = Id(mode, target),
        .Shift = IsHighByte(target) ? HighByteShift : std::uint8_t{0},
        .Bits = static_cast<std::uint8_t>(ZydisRegisterGetWidth(MachineMode(mode), target)),
        .Value = result.Fields.front().Value};
  }
  for (unsigned i = 0; i < insn.operand_count; ++i) {
    const ZydisDecodedOperand& op = d->Operands[i];
    // The write mask includes writes that happen only under a condition, as with cmov, so a
    // register that may change counts as changed. A write to dx sets bit 3.
    if (op.type == ZYDIS_OPERAND_TYPE_REGISTER && (op.actions & ZYDIS_OPERAND_ACTION_MASK_WRITE) &&
        Id(mode, op.reg.value) != 0) {
      result.Written |= RegisterSet{1} << Id(mode, op.reg.value);
    }
    if (op.type != ZYDIS_OPERAND_TYPE_MEMORY) continue;
    for (const ZydisRegister reg : {op.mem.base, op.mem.index}) {
      // A missing base or index and rip are not general registers and add no bit.
      if (IsGeneralRegister(reg)) result.Pointers |= RegisterSet{1} << Id(mode, reg);
    }
  }
  // None of these mnemonics is in Leaves, so an instruction never has both flags set.
  result.Calls = insn.mnemonic == ZYDIS_MNEMONIC_CALL || insn.mnemonic == ZYDIS_MNEMONIC_INT ||
                 insn.mnemonic == ZYDIS_MNEMONIC_INTO || insn.mnemonic == ZYDIS_MNEMONIC_INT1;
  // Only the int n form carries a vector: CD 21 stores 21h. into and int1 count as calls but leave
  // it empty.
  if (insn.mnemonic == ZYDIS_MNEMONIC_INT && insn.raw.imm[0].size != 0) {
    result.Interrupt = static_cast<std::uint8_t>(FieldValue(bytes, insn.raw.imm[0].offset, 1));
  }
  return result;
}

// Decodes the bytes afresh, since the formatter needs Zydis's own structures and not our
// Instruction.
std::string FormatInstruction(std::span<const std::uint8_t> bytes, CpuMode mode,
                              std::uint64_t address, const std::vector<bool>& masked) {
  const std::optional<Decoded> d = Decode(bytes, mode);
  if (!d) return {};
  ZydisFormatter formatter;
  if (!ZYAN_SUCCESS(ZydisFormatterInit(&formatter, ZYDIS_FORMATTER_STYLE_INTEL))) return {};
  // [rip+disp] as the bytes hold it, not the address it works out to.
  ZydisFormatterSetProperty(&formatter, ZYDIS_FORMATTER_PROP_FORCE_RELATIVE_RIPREL, ZYAN_TRUE);
  // Every memory operand with its size, as disassemblers show it.
  ZydisFormatterSetProperty(&formatter, ZYDIS_FORMATTER_PROP_FORCE_SIZE, ZYAN_TRUE);
  // The printers can be swapped only after ZydisFormatterInit, which fills in the function
  // pointers saved here. The formatter is local, so other calls are not affected.
  MaskContext mask{.Masked = &masked};
  // Our printers stand in for Zydis's own, which they call for a field that is not masked.
  mask.PrintImm = std::exchange(formatter.func_print_imm, &HookImm);
  mask.PrintDisp = std::exchange(formatter.func_print_disp, &HookDisp);
  mask.PrintAddressAbs = std::exchange(formatter.func_print_address_abs, &HookAddressAbs);
  char text[256];
  // Only the visible operands are passed, so registers and memory that an instruction merely
  // implies are not printed. A text that does not fit the buffer makes the call fail and the
  // result empty.
  if (!ZYAN_SUCCESS(ZydisFormatterFormatInstruction(&formatter, &d->Insn, d->Operands.data(),
                                                    d->Insn.operand_count_visible, text,
                                                    sizeof text, address, &mask))) {
    return {};
  }
  return text;
}

#endif

}  // namespace corvelan
