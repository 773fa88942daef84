/*
 * Follows a jump or call found in an open file to the place it leads to, reporting each result
 * through the console and the file object. The methods share one path: a few bytes are fetched at
 * the position, a pure function of jump_targets decodes them into a JumpResult, and the common
 * ending checks and traces the target. Between calls the slot's CurrentRva carries the RVA along,
 * so a chain of jumps depends on the order in which they are followed. The far jump takes a second
 * read, since its instruction only names where the target address is stored.
 */
#include "position/jump_methods.h"

#include <array>
#include <span>
#include <string>

#include "exe/little_endian.h"
#include "position/jump_targets.h"
#include "support/console.h"
#include "support/text.h"

namespace corvelan {

namespace {
// Reads up to N bytes of the instruction at `position` through the file
// object, so that its warnings and I/O checks apply; the bytes it got.
template <std::size_t N>
std::span<const std::uint8_t> Fetch(TCVLFile& file, std::int32_t position,
                                    std::array<std::uint8_t, N>& bytes) {
  // Cleared first because callers print b[0] even when the read got nothing; with 2 bytes left in
  // the file, a 5-byte array ends in three zeros.
  bytes.fill(0);
  file.seek(position);
  // The span covers only the bytes read, so the decoder can tell a cut instruction from one with
  // zero operands.
  return std::span<const std::uint8_t>(bytes.data(), file.read(bytes.data(), N));
}

std::int32_t Land(ConsoleState& con, TCVLFile& file, std::int32_t target,
                  std::string_view invalidText, const std::string& trace) {
  file.checkPosition(target, invalidText);
  VerboseDetail(con, trace);
  return target;
}

// The end of every method but the far jump: a missing instruction ends the
// run with `missing`; otherwise the RVA follows the jump and the target must
// lie in the file.
std::int32_t Arrive(ConsoleState& con, FileSlot& s, const JumpResult& r, const std::string& missing,
                    std::string_view invalidText, const std::string& trace) {
  // OutOfFile is not handled here: a target of -5, say, passes on to Land, whose position check
  // reports it with `invalidText`. For a missing instruction the target is 0 and the trace already
  // built from it goes unused.
  if (r.Failure == JumpFailure::NoInstruction) s.File.failAt(missing);
  s.CurrentRva = r.Rva;
  return Land(con, s.File, r.Target, invalidText, trace);
}

// " from [start] to [target]" of the relative jump traces.
std::string Route(const TCVLFile& file, std::int32_t from, std::int32_t to) {
  return " from " + file.positionText(from) + " to " + file.positionText(to);
}
}  // namespace

std::int32_t FollowJump(ConsoleState& con, FileState& files, int slot, std::int32_t position) {
  FileSlot& s = files.Slot(slot);
  TCVLFile& file = s.File;
  std::array<std::uint8_t, 3> b;
  // The fetch must stay ahead of the Arrive call, whose trace text reads b[0].
  const JumpResult r = NearJumpTarget(Fetch(file, position, b), position, s.CurrentRva, file.Size);
  return Arrive(con, s, r, DoesNotHaveText("unconditional jump/call"), "Jump #1 is invalid.",
                "Jump (" + HexByte(b[0]) + "h)" + Route(file, position, r.Target));
}

std::int32_t FollowJump32(ConsoleState& con, FileState& files, int slot, std::int32_t position) {
  FileSlot& s = files.Slot(slot);
  TCVLFile& file = s.File;
  std::array<std::uint8_t, 5> b;
  const JumpResult r = Jump32Target(Fetch(file, position, b), position, s.CurrentRva, file.Size);
  return Arrive(con, s, r, DoesNotHaveText("unconditional 32 bit jump/call"),
                "32 Bit jump #1 is invalid.", "32 bit jmp" + Route(file, position, r.Target));
}

std::int32_t FollowRvaJump(ConsoleState& con, FileState& files, int slot, std::int32_t position) {
  FileSlot& s = files.Slot(slot);
  TCVLFile& file = s.File;
  std::array<std::uint8_t, 5> b;
  // The position serves only for reading and tracing; the move applies to the RVA, which the
  // object table turns back into a file position.
  const JumpResult r =
      RvaJumpTarget(Fetch(file, position, b), s.CurrentRva, s.ObjectTable, file.Size);
  return Arrive(con, s, r, DoesNotHaveText("unconditional 32 bit RVA jump/call"),
                "32 Bit RVA jump #1 is invalid.",
                "32 bit RVA jmp" + Route(file, position, r.Target));
}

std::int32_t FollowMovJump(ConsoleState& con, FileState& files, int slot, std::int32_t position) {
  FileSlot& s = files.Slot(slot);
  TCVLFile& file = s.File;
  std::array<std::uint8_t, 3> b;
  // CommonKind belongs to the whole FileState, not to this slot; the decoder is told only whether
  // it is NormalFile.
  const JumpResult r =
      MovJumpTarget(Fetch(file, position, b), position, s.CurrentRva, files.CommonKind, file.Size);
  const std::string opcode = "MOV jump (" + HexByte(b[0]) + "h)";
  return Arrive(con, s, r,
                "- unsupported \"MOV reg, value\" command was found " + HexByte(b[0]) + "h",
                opcode + " is invalid.", opcode + " to " + file.positionText(r.Target));
}

std::int32_t FollowLongCall(ConsoleState& con, FileState& files, int slot, std::int32_t position) {
  FileSlot& s = files.Slot(slot);
  TCVLFile& file = s.File;
  std::array<std::uint8_t, 5> b;
  // The slot's present RVA is not passed in, as the target is worked out from the MZ header;
  // Arrive then replaces CurrentRva with the result's.
  const JumpResult r = LongCallTarget(Fetch(file, position, b), s.MzHeader, file.Size);
  const std::string opcode = "Long call (" + HexByte(b[0]) + "h)";
  return Arrive(con, s, r, "does not have a long call at pos " + file.positionText(position),
                opcode + " is invalid.", opcode + " to " + file.positionText(r.Target));
}

std::int32_t FollowFarJump(ConsoleState& con, FileState& files, int slot, std::int32_t position) {
  FileSlot& s = files.Slot(slot);
  TCVLFile& file = s.File;
  std::array<std::uint8_t, 4> b;
  std::array<std::uint8_t, 4> pointer;
  const std::string notFound = "does not contain a far call at pos " + file.positionText(position);
  // This first result's Target is the file position of the stored pointer, not yet the jump's
  // destination.
  const JumpResult at = FarJumpPointer(Fetch(file, position, b), files.CommonKind);
  if (at.Failure == JumpFailure::NoInstruction) file.failAt(notFound);
  if (at.Failure == JumpFailure::FarJumpInExe) {
    FatalError(con, "Far jump is not implemented for EXE files.");
  }
  FileMessage(con, files, slot, "jump goes to " + file.positionText(at.Target));
  // The pointer's position has had no range check: if fewer than 4 bytes can be read there, the
  // far jump counts as not found.
  const std::span<const std::uint8_t> held = Fetch(file, at.Target, pointer);
  const JumpResult r = FarJumpTarget(held, s.CurrentRva, file.Size);
  if (r.Failure == JumpFailure::NoInstruction) file.failAt(notFound);
  const FarAddress address = FarJumpAddress(held);
  VerboseDetail(con, "found target address " + SegOfsText(address.Segment, address.Offset));
  // The opcode is shown as a little-endian word, so the bytes FF 2E appear as 2EFF.
  const std::string opcode = HexWord(ReadWord(&b[0]));
  // Ends in Land and not Arrive, so CurrentRva keeps the value it had before the far jump.
  return Land(con, file, r.Target, "Far jump (" + opcode + "h) is invalid.",
              "far jump (" + opcode + "h) to " + file.positionText(r.Target));
}

}  // namespace corvelan
