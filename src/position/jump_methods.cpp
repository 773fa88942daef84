#include "position/jump_methods.h"

#include <array>
#include <string>

#include "exe/dos_entry.h"
#include "exe/image_layout.h"
#include "exe/little_endian.h"
#include "support/console.h"
#include "support/text.h"

namespace corvelan {

namespace {
constexpr std::uint8_t OpJumpIfZero = 0x74;
constexpr std::uint8_t OpLoadAxImmediate = 0xB8;
constexpr std::uint8_t OpLoadDiImmediate = 0xBF;
constexpr std::uint8_t OpFarCall = 0x9A;
constexpr std::uint8_t OpJumpIfCxZero = 0xE3;
constexpr std::uint8_t OpNearCall = 0xE8;
constexpr std::uint8_t OpNearJump = 0xE9;
constexpr std::uint8_t OpShortJump = 0xEB;
constexpr std::uint8_t OpGroupFF = 0xFF;
constexpr std::uint8_t ModRmFarJumpDirect = 0x2E;  // jmp far [disp16]

constexpr std::int64_t NearJumpLength = 3;
constexpr std::int64_t ShortJumpLength = 2;
constexpr std::int64_t Jump32Length = 5;
constexpr std::int64_t SegmentSpan = 65536;
// A COM image is loaded at offset 100h behind the program segment prefix.
constexpr std::int64_t ComOrigin = 0x100;
constexpr std::int64_t ComOriginParagraphs = ComOrigin / ParagraphSize;

// Positions and RVAs are 32-bit two's complement. A target is formed in
// 64 bits from an instruction inside the file, so a sum beyond the signed
// range always wraps to a negative value and fails the bounds check.
std::int32_t Wrap32(std::int64_t value) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

std::int32_t Dword(const std::uint8_t* p) { return static_cast<std::int32_t>(ReadDword(p)); }

// Reads up to N bytes of the instruction at `position` and gives the count
// read. An instruction the file holds only in part counts as absent, so the
// caller reports its not-found text.
template <std::size_t N>
std::size_t Fetch(TCVLFile& file, std::int32_t position, std::array<std::uint8_t, N>& bytes) {
  bytes.fill(0);
  file.seek(position);
  return file.read(bytes.data(), N);
}

template <std::size_t N>
bool ReadInstruction(TCVLFile& file, std::int32_t position, std::array<std::uint8_t, N>& bytes) {
  return Fetch(file, position, bytes) == N;
}

std::int32_t Land(ConsoleState& con, TCVLFile& file, std::int32_t target,
                  std::string_view invalidText, const std::string& trace) {
  file.checkPosition(target, invalidText);
  VerboseDetail(con, trace);
  return target;
}

// " from [start] to [target]" of the relative jump traces.
std::string Route(const TCVLFile& file, std::int32_t from, std::int32_t to) {
  return " from " + file.positionText(from) + " to " + file.positionText(to);
}

std::int64_t NearJumpMove(std::int32_t position, std::int16_t displacement) {
  const std::int64_t move = displacement + NearJumpLength;
  // A backward jump that would reach or pass the start of the file is taken
  // as a forward jump within its 64 KB segment.
  if (displacement < 0 && position + static_cast<std::int64_t>(displacement) > 0) return move;
  return (move % SegmentSpan + SegmentSpan) % SegmentSpan;
}

// The move of a 32-bit relative jump or call with the given opcode.
std::int64_t Move32(TCVLFile& file, std::int32_t position, std::uint8_t opcode,
                    std::string_view name) {
  std::array<std::uint8_t, 5> b;
  if (!ReadInstruction(file, position, b) || b[0] != opcode) file.failAt(DoesNotHaveText(name));
  return Dword(&b[1]) + Jump32Length;
}
}  // namespace

std::int32_t FollowJump(ConsoleState& con, FileState& files, int slot, std::int32_t position) {
  FileSlot& s = files.Slot(slot);
  TCVLFile& file = s.File;
  std::array<std::uint8_t, 3> b;
  // A short jump is whole in two bytes, as the last two of the file too.
  const std::size_t got = Fetch(file, position, b);
  std::int64_t move = 0;
  if (got == b.size() && (b[0] == OpNearCall || b[0] == OpNearJump)) {
    move = NearJumpMove(position, static_cast<std::int16_t>(ReadWord(&b[1])));
  } else if (static_cast<std::int64_t>(got) >= ShortJumpLength &&
             (b[0] == OpShortJump || b[0] == OpJumpIfZero || b[0] == OpJumpIfCxZero)) {
    // The conditional jumps are followed as if taken.
    move = static_cast<std::int8_t>(b[1]) + ShortJumpLength;
  } else {
    file.failAt(DoesNotHaveText("unconditional jump/call"));
  }
  const std::int32_t target = Wrap32(position + move);
  s.CurrentRva = Wrap32(s.CurrentRva + move);
  return Land(con, file, target, "Jump #1 is invalid.",
              "Jump (" + HexByte(b[0]) + "h)" + Route(file, position, target));
}

std::int32_t FollowJump32(ConsoleState& con, FileState& files, int slot, std::int32_t position) {
  FileSlot& s = files.Slot(slot);
  TCVLFile& file = s.File;
  const std::int64_t move = Move32(file, position, OpNearCall, "unconditional 32 bit jump/call");
  const std::int32_t target = Wrap32(position + move);
  s.CurrentRva = Wrap32(s.CurrentRva + move);
  return Land(con, file, target, "32 Bit jump #1 is invalid.",
              "32 bit jmp" + Route(file, position, target));
}

std::int32_t FollowRvaJump(ConsoleState& con, FileState& files, int slot, std::int32_t position) {
  FileSlot& s = files.Slot(slot);
  TCVLFile& file = s.File;
  const std::int64_t move =
      Move32(file, position, OpNearJump, "unconditional 32 bit RVA jump/call");
  // The move applies to the RVA; the object table turns it into a position.
  s.CurrentRva = Wrap32(s.CurrentRva + move);
  const std::int32_t target = s.ObjectTable.rvaToOffset(s.CurrentRva);
  return Land(con, file, target, "32 Bit RVA jump #1 is invalid.",
              "32 bit RVA jmp" + Route(file, position, target));
}

std::int32_t FollowMovJump(ConsoleState& con, FileState& files, int slot, std::int32_t position) {
  FileSlot& s = files.Slot(slot);
  TCVLFile& file = s.File;
  std::array<std::uint8_t, 3> b;
  if (!ReadInstruction(file, position, b) || b[0] < OpLoadAxImmediate || b[0] > OpLoadDiImmediate) {
    file.failAt("- unsupported \"MOV reg, value\" command was found " + HexByte(b[0]) + "h");
  }
  const std::int64_t value = ReadWord(&b[1]);
  const std::int64_t move =
      files.CommonKind == NormalFile ? (value - ComOrigin + SegmentSpan) % SegmentSpan : value;
  const std::int32_t target = Wrap32(position + move);
  s.CurrentRva = Wrap32(s.CurrentRva + move);
  const std::string opcode = "MOV jump (" + HexByte(b[0]) + "h)";
  return Land(con, file, target, opcode + " is invalid.",
              opcode + " to " + file.positionText(target));
}

std::int32_t FollowLongCall(ConsoleState& con, FileState& files, int slot, std::int32_t position) {
  FileSlot& s = files.Slot(slot);
  TCVLFile& file = s.File;
  std::array<std::uint8_t, 5> b;
  if (!ReadInstruction(file, position, b) || b[0] != OpFarCall) {
    file.failAt("does not have a long call at pos " + file.positionText(position));
  }
  // No fold at one megabyte and no relocation; the sum stays below 2.1 MB.
  const auto target = static_cast<std::int32_t>(
      ReadWord(&b[3]) * ParagraphSize + static_cast<std::int64_t>(DosHeaderBytes(s.MzHeader)) +
      ReadWord(&b[1]));
  s.CurrentRva = 0;
  const std::string opcode = "Long call (" + HexByte(b[0]) + "h)";
  return Land(con, file, target, opcode + " is invalid.",
              opcode + " to " + file.positionText(target));
}

std::int32_t FollowFarJump(ConsoleState& con, FileState& files, int slot, std::int32_t position) {
  FileSlot& s = files.Slot(slot);
  TCVLFile& file = s.File;
  std::array<std::uint8_t, 4> b;
  std::array<std::uint8_t, 4> pointer;
  const std::string notFound = "does not contain a far call at pos " + file.positionText(position);
  if (!ReadInstruction(file, position, b) || b[0] != OpGroupFF || b[1] != ModRmFarJumpDirect) {
    file.failAt(notFound);
  }
  if (files.CommonKind != NormalFile) FatalError(con, "Far jump is not implemented for EXE files.");
  const auto pointerPosition =
      static_cast<std::int32_t>((ReadWord(&b[2]) - ComOrigin + SegmentSpan) % SegmentSpan);
  FileMessage(con, files, slot, "jump goes to " + file.positionText(pointerPosition));
  // The pointer is part of the instruction's operand: one the file holds
  // only in part leaves the far jump as absent as a cut instruction.
  if (!ReadInstruction(file, pointerPosition, pointer)) file.failAt(notFound);
  const std::uint16_t offset = ReadWord(&pointer[0]);
  const auto segment = static_cast<std::uint16_t>(
      (ReadWord(&pointer[2]) - ComOriginParagraphs + SegmentSpan) % SegmentSpan);
  VerboseDetail(con, "found target address " + SegOfsText(segment, offset));
  const auto target = static_cast<std::int32_t>(segment * ParagraphSize + offset);
  const std::string opcode = HexWord(ReadWord(&b[0]));
  return Land(con, file, target, "Far jump (" + opcode + "h) is invalid.",
              "far jump (" + opcode + "h) to " + file.positionText(target));
}

}  // namespace corvelan
