// Where a family may begin behind its start-up code: from each file's start,
// the code is read linearly to the end of its function, and every transfer
// a macro command follows gives a candidate start, written as the macro text
// that reaches it. Only candidates every file reaches with the same text are
// kept, so that one /MACRO serves the whole family.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "disasm/x86_decoder.h"
#include "exe/file_table.h"

namespace corvelan {

struct StartCandidate {
  std::string Macro;  // from the run's start, as /MACRO reads it; "" for the start itself
  int Depth = 0;      // commands followed
  // Per file (slot order): where the candidate lies, and the opcode each
  // command followed there, in order.
  std::vector<std::int32_t> Positions;
  std::vector<std::vector<std::uint8_t>> Opcodes;
};

struct StartCandidates {
  std::vector<StartCandidate> Found;  // the start itself first, then by depth
  // Transfers no macro command can follow (a jnz, a jcc rel32, a call
  // through memory), in the functions read in the first file.
  std::size_t Unfollowable = 0;
};

// Commands followed from a start at most, candidates at most, and how far
// one function is read.
inline constexpr int CandidateDepth = 3;
inline constexpr std::size_t CandidateLimit = 300;
inline constexpr std::size_t FunctionInstructions = 512;
inline constexpr std::size_t FunctionBytes = 4096;

// From each slot's StartPosition and CurrentRva, in `mode`.
StartCandidates FindStartCandidates(FileState& files, CpuMode mode);

}  // namespace corvelan
