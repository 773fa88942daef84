/*
 * Searches breadth first for places that one macro text reaches in all files alike. Each round
 * takes a found candidate, reads the function at its position in each file, and turns the
 * transfers there into steps made of a skip and a letter. A step of the first file becomes a new
 * candidate if the other files have a step with the same text, and later rounds go on from it. The
 * slots give only the first positions and RVAs; the search then carries its own.
 */
#include "position/start_candidates.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>
#include <span>

#include "position/jump_targets.h"
#include "support/text.h"

namespace corvelan {

namespace {
constexpr std::uint8_t OpNearCall = 0xE8, OpNearJump = 0xE9, OpShortJump = 0xEB,
                       OpJumpIfZero = 0x74, OpJumpIfCxZero = 0xE3, OpFarCall = 0x9A,
                       OpGroupFF = 0xFF, OpLoadAx = 0xB8, OpLoadDi = 0xBF;
constexpr std::uint8_t ModRmFarJumpDirect = 0x2E, ModRmJumpAx = 0xE0;
constexpr std::uint8_t OpRet = 0xC3, OpRetImm = 0xC2, OpRetf = 0xCB, OpRetfImm = 0xCA,
                       OpIret = 0xCF, PrefixRep = 0xF3;
constexpr std::size_t FarPointerBytes = 4;

// One transfer in a function: the macro text from the function's start and
// where it leads.
struct Step {
  // The distance from the function's start, then the letter: "12j" for a jump 12 bytes in, "j" for
  // one at the start.
  std::string Text;
  std::int32_t Target = 0;
  std::int32_t Rva = 0;
  std::uint8_t Opcode = 0;
};

struct FunctionSteps {
  std::vector<Step> Steps;
  std::size_t Unfollowable = 0;
};

// `b` must hold at least one byte. F3 C3 counts as a return too, since the prefix is stepped over.
bool IsReturn(std::span<const std::uint8_t> b) {
  const std::uint8_t op = b[0] == PrefixRep && b.size() > 1 ? b[1] : b[0];
  return op == OpRet || op == OpRetImm || op == OpRetf || op == OpRetfImm || op == OpIret;
}

// A transfer no command follows: any other relative branch, or a call or
// jump through a register or memory (FF /2 to /5, after prefixes).
bool IsTransfer(std::span<const std::uint8_t> b, const Instruction& insn) {
  // A branch that has a command counts as well when its target could not be followed, for instance
  // because it lies outside the file.
  if (std::any_of(insn.Fields.begin(), insn.Fields.end(),
                  [](const OperandField& f) { return f.Relative; })) {
    return true;
  }
  std::size_t at = 0;
  while (at + 1 < insn.Length && b[at] != OpGroupFF) ++at;
  if (b[at] != OpGroupFF || at + 1 >= insn.Length) return false;
  // Bits 3 to 5 of the ModRM byte pick the operation: FF 15 gives 2, a call, while FF 30 gives 6,
  // a push, and is no transfer.
  const int reg = (b[at + 1] >> 3) & 7;
  return reg >= 2 && reg <= 5;
}

// The command that follows the instruction at `position`, if one does, and
// where it leads; `rva` is the instruction's RVA.
std::optional<std::pair<char, JumpResult>> Follow(FileSlot& slot, ExeKind kind, CpuMode mode,
                                                  std::span<const std::uint8_t> b,
                                                  const Instruction& insn, std::int32_t position,
                                                  std::int32_t rva) {
  const std::int32_t size = slot.File.Size;
  const std::uint8_t op = b[0];
  // Failing from the outset, so that a far jump whose pointer cannot be read in full is dropped
  // below although its letter is set.
  JumpResult r{0, 0, JumpFailure::NoInstruction};
  char letter = 0;
  if (op == OpShortJump || op == OpJumpIfZero || op == OpJumpIfCxZero ||
      (mode == CpuMode::Real16 && (op == OpNearCall || op == OpNearJump))) {
    letter = 'j';
    r = NearJumpTarget(b, position, rva, size);
  } else if (mode != CpuMode::Real16 && op == OpNearCall) {
    letter = 'k';
    r = Jump32Target(b, position, rva, size);
  } else if (mode != CpuMode::Real16 && op == OpNearJump && kind == PortableExe) {
    // In other kinds of file a 32-bit E9 has no command and is counted as unfollowable.
    letter = 'r';
    r = RvaJumpTarget(b, rva, slot.ObjectTable, size);
  } else if (mode == CpuMode::Real16 && op == OpFarCall && kind == DosExe) {
    letter = 'c';
    r = LongCallTarget(b, slot.MzHeader, size);
  } else if (mode == CpuMode::Real16 && op == OpGroupFF && b.size() > 1 &&
             b[1] == ModRmFarJumpDirect && kind == NormalFile) {
    letter = 'f';
    const JumpResult pointer = FarJumpPointer(b, kind);
    std::array<std::uint8_t, FarPointerBytes> held{};
    const std::size_t got = pointer.Failure == JumpFailure::None
                                ? slot.File.readInside(pointer.Target, held.data(), held.size())
                                : 0;
    if (got == held.size()) r = FarJumpTarget(held, rva, size);
  } else if (mode == CpuMode::Real16 && op >= OpLoadAx && op <= OpLoadDi &&
             b.size() > insn.Length + 1u && b[insn.Length] == OpGroupFF &&
             b[insn.Length + 1] == ModRmJumpAx + (op - OpLoadAx)) {
    // mov reg, value; jmp reg: the register load the m command follows.
    letter = 'm';
    // BB 34 12 FF E3 is mov bx, 1234h and jmp bx: BBh - B8h = 3 and E0h + 3 = E3h, so load and
    // jump name the same register.
    r = MovJumpTarget(b, position, rva, kind, size);
  }
  if (letter == 0 || r.Failure != JumpFailure::None) return std::nullopt;
  return std::make_pair(letter, r);
}

// The transfers of the function that starts at `start`, read linearly up to
// its first return.
FunctionSteps ReadFunction(FileSlot& slot, ExeKind kind, CpuMode mode, std::int32_t start,
                           std::int32_t rva) {
  FunctionSteps function;
  std::vector<std::uint8_t> code(FunctionBytes);
  code.resize(slot.File.readInside(start, code.data(), code.size()));
  std::size_t at = 0;
  for (std::size_t count = 0; count < FunctionInstructions && at < code.size(); ++count) {
    const std::span<const std::uint8_t> b(code.data() + at, code.size() - at);
    const std::optional<Instruction> insn = DecodeInstruction(b, mode);
    // Bytes that do not decode end the function like a return, as the next instruction's place is
    // then unknown.
    if (!insn || IsReturn(b)) break;
    const auto position = static_cast<std::int32_t>(start + at);
    const auto here = static_cast<std::int32_t>(rva + at);
    if (const auto followed = Follow(slot, kind, mode, b, *insn, position, here)) {
      const std::string skip = at > 0 ? std::to_string(at) : std::string();
      function.Steps.push_back(
          {skip + followed->first, followed->second.Target, followed->second.Rva, b[0]});
    } else if (IsTransfer(b, *insn)) {
      ++function.Unfollowable;
    }
    // An unconditional jump does not end the function, so the bytes behind it are read as code
    // too.
    at += insn->Length;
  }
  return function;
}

// How a candidate's text goes on: a skip right after a skip would read as
// one number, so "_" parts them.
std::string Joined(const std::string& macro, const std::string& step) {
  if (!macro.empty() && !step.empty() && IsDigit(macro.back()) && IsDigit(step.front())) {
    return macro + "_" + step;
  }
  return macro + step;
}
}  // namespace

StartCandidates FindStartCandidates(FileState& files, CpuMode mode) {
  StartCandidates result;
  StartCandidate start;
  std::vector<std::int32_t> rvas;
  for (int k = 1; k <= files.FileCount; ++k) {
    start.Positions.push_back(files.Slot(k).StartPosition);
    start.Opcodes.emplace_back();
    rvas.push_back(files.Slot(k).CurrentRva);
  }
  // Runs parallel to result.Found: frontier[n] holds the RVAs, one per file, of Found[n]. The two
  // lists must grow together.
  std::vector<std::vector<std::int32_t>> frontier{rvas};
  result.Found.push_back(start);
  // Only positions count, so a later macro to a known place is dropped, and a loop in the code is
  // not walked again.
  std::set<std::vector<std::int32_t>> seen{start.Positions};
  // Breadth first, so that the limit keeps the shortest macros.
  for (std::size_t next = 0; next < result.Found.size(); ++next) {
    // A copy, because the push_back below can move the elements of Found.
    const StartCandidate from = result.Found[next];
    if (from.Depth >= CandidateDepth) continue;
    std::vector<std::map<std::string, Step>> reached(static_cast<std::size_t>(files.FileCount));
    std::vector<Step> order;
    for (int k = 1; k <= files.FileCount; ++k) {
      const auto i = static_cast<std::size_t>(k - 1);
      FunctionSteps function =
          ReadFunction(files.Slot(k), files.CommonKind, mode, from.Positions[i], frontier[next][i]);
      if (k == 1) {
        result.Unfollowable += function.Unfollowable;
        // Keeps the steps in code order; the maps sort by text, where "12j" comes before "3j".
        order = function.Steps;
      }
      for (Step& step : function.Steps) reached[i].emplace(step.Text, step);
    }
    for (const Step& step : order) {
      StartCandidate candidate{Joined(from.Macro, step.Text), from.Depth + 1, {}, from.Opcodes};
      std::vector<std::int32_t> candidateRvas;
      for (std::size_t i = 0; i < reached.size() && candidate.Positions.size() == i; ++i) {
        const auto found = reached[i].find(step.Text);
        if (found == reached[i].end()) break;
        candidate.Positions.push_back(found->second.Target);
        // The same "5j" may be E9h in one file and EBh in another, so the opcodes are kept per
        // file.
        candidate.Opcodes[i].push_back(found->second.Opcode);
        candidateRvas.push_back(found->second.Rva);
      }
      if (candidate.Positions.size() != reached.size()) continue;
      if (!seen.insert(candidate.Positions).second) continue;
      // The start itself counts towards the limit. Stopping here leaves Unfollowable with just the
      // functions read so far.
      if (result.Found.size() >= CandidateLimit) return result;
      result.Found.push_back(std::move(candidate));
      frontier.push_back(std::move(candidateRvas));
    }
  }
  return result;
}

}  // namespace corvelan
