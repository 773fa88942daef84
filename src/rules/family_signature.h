// The signature of a family as the rules use it: read as instructions where
// the files' code allows it, else byte by byte, with the lines that say how
// it was made.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "disasm/instruction_cache.h"
#include "rules/code_view.h"
#include "rules/signature.h"

namespace corvelan {

struct FamilyInput {
  // Per file, its bytes from the start position on.
  std::span<const std::vector<std::uint8_t>> Files;
  // Per file, as ReadCodeView gives it for these files.
  CodeView View;
  std::vector<bool> Patched{};
  // Off: the byte-level rule, as when there is no decoder.
  bool OperandMasks = true;
  // Off (an explicit /PASLEN): the signature runs on behind the block's end.
  bool BlockEnd = true;
  std::string Macro{};  // the macro given, for the text that follows a jump further
  ExeKind Kind = NormalFile;
  // Each instruction line carries every file's own text too.
  bool FileTexts = false;
  // Per file, its instructions decoded so far (see InstructionInput).
  std::vector<InstructionCache*> Decoded{};
};

struct FamilySignature {
  Signature Tokens;
  std::vector<std::string> Notes;    // how the rule was made, one line each
  std::vector<std::string> Resyncs;  // where the instruction streams parted (/EXT)
  // Where the short straight line ends in a jump a macro command follows:
  // the jump's offset from the start, and the command.
  struct Jump {
    std::size_t At = 0;
    char Command = 0;
  };
  std::optional<Jump> Follow;
};

// Below this many fixed bytes a rule is named weak: it takes little to match.
inline constexpr std::size_t StrongFixedBytes = 8;
// A straight line too short for a rule gives way to this many bytes from the start.
inline constexpr std::size_t ShortLineFallbackBytes = 16;

FamilySignature BuildFamilySignature(const FamilyInput& input);

}  // namespace corvelan
