// The signature read as x86 code: the files decoded side by side from their
// start positions, operand fields that hold layout (branch distances,
// addresses inside the image) masked whole, fields in which the files differ
// masked whole, and the end at an instruction boundary, after the first
// instruction that leaves the straight line.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "disasm/instruction_cache.h"
#include "disasm/x86_decoder.h"
#include "rules/signature.h"

namespace corvelan {

// The addresses a file's code may point at: [First, End).
struct AddressRange {
  std::uint64_t First = 0;
  std::uint64_t End = 0;

  bool holds(std::uint64_t value) const { return value >= First && value < End; }
};

struct InstructionInput {
  // Per file, its bytes from the start position on.
  std::span<const std::vector<std::uint8_t>> Files;
  CpuMode Mode = CpuMode::Protected32;
  // Per file, the addresses of its image; an empty range masks none.
  std::vector<AddressRange> Images{};
  // COM and DOS EXE: a 16-bit address (a memory displacement, an offset
  // loaded into a register, a far pointer's offset) is layout too.
  bool SmallAddresses = false;
  // Positions the loader patches, as in SignatureInput.
  std::vector<bool> Patched{};
  // Stop after the first instruction that leaves the straight line.
  bool BlockEnd = true;
  // Each line carries every file's own instruction text too (for the report
  // that shows the files side by side).
  bool FileTexts = false;
  // Per file, its instructions decoded so far, of the same bytes as Files
  // and in this mode; empty: each signature decodes its files itself.
  std::vector<InstructionCache*> Decoded{};
};

struct InstructionSignature {
  Signature Tokens;
  // Where the files stopped sharing one instruction stream and where they
  // shared it again ("lost at 12, found again at 17").
  std::vector<std::string> Resyncs;
  // Where the instruction that left the straight line begins, when one did.
  std::optional<std::size_t> BlockEnd;
  // The files share no instruction at their start: Tokens is made byte by byte.
  bool NoCommonStream = false;
};

InstructionSignature BuildInstructionSignature(const InstructionInput& input);

// The first `length` bytes as the files hold them, addresses and distances
// included, "??" where they differ; cut behind the first file's last whole
// instruction, with its instructions as the lines.
Signature BuildStartBytesSignature(const InstructionInput& input, std::size_t length);

}  // namespace corvelan
