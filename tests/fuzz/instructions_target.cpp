#include "fuzz/instructions_target.h"

#include <span>
#include <vector>

#include "disasm/x86_decoder.h"
#include "rules/instruction_signature.h"

namespace corvelan::fuzz {

namespace {
using Bytes = std::vector<std::uint8_t>;

// The first bytes choose the mode, the file count, the patched positions and
// the bytes that differ between the files; the rest is the code.
constexpr std::size_t SetupBytes = 4;
constexpr std::size_t ChangesPerFile = 3;

// What DecodeInstruction promises: a length within the buffer, fields inside
// the instruction that do not overlap.
std::string InstructionViolation(std::span<const std::uint8_t> bytes, CpuMode mode) {
  const auto insn = DecodeInstruction(bytes, mode);
  if (!insn) return {};
  if (insn->Length == 0 || insn->Length > bytes.size()) return "a length beyond the bytes";
  std::vector<bool> taken(insn->Length, false);
  for (const OperandField& field : insn->Fields) {
    if (field.Size == 0 || field.Offset + field.Size > insn->Length) {
      return "a field outside its instruction";
    }
    for (std::size_t i = field.Offset; i < field.Offset + field.Size; ++i) {
      if (taken[i]) return "two fields over one byte";
      taken[i] = true;
    }
  }
  if (FormatInstruction(bytes, mode, 0).empty()) return "an instruction without text";
  return {};
}

// What the signature promises: lines that cover the tokens in order; each
// instruction line one instruction of the first file, without nibble
// wildcards; nothing past the shortest file. With `operandsOnly`, an open
// byte of an instruction is a decoded operand field or a patched position.
std::string SignatureViolation(const std::vector<Bytes>& files, const InstructionInput& input,
                               const Signature& sig, bool operandsOnly) {
  std::size_t shortest = files.front().size();
  for (const Bytes& file : files) shortest = std::min(shortest, file.size());
  const auto front = static_cast<std::size_t>(sig.FrontTrim);
  if (front + sig.Tokens.size() > shortest) return "tokens past the shortest file";
  if (!sig.Tokens.empty() && (!sig.Tokens.front().fixed() || !sig.Tokens.back().fixed())) {
    return "an open token at an end";
  }
  std::size_t covered = 0;
  for (const SignatureLine& line : sig.Lines) {
    if (line.First != covered || line.Count == 0) return "lines that leave a gap";
    covered += line.Count;
    if (line.Text.empty()) continue;
    const std::size_t at = front + line.First;
    const auto code = std::span<const std::uint8_t>(files.front()).subspan(at, shortest - at);
    const auto insn = DecodeInstruction(code, input.Mode);
    if (!insn || insn->Length != line.Count) return "an instruction line that is no instruction";
    std::vector<bool> operand(insn->Length, false);
    for (const OperandField& field : insn->Fields) {
      for (std::size_t i = field.Offset; i < field.Offset + field.Size; ++i) operand[i] = true;
    }
    for (std::size_t i = 0; i < line.Count; ++i) {
      const SignatureToken& token = sig.Tokens[line.First + i];
      const bool patched = at + i < input.Patched.size() && input.Patched[at + i];
      if (operandsOnly && !token.fixed() && !operand[i] && !patched) {
        return "a wildcard outside every operand";
      }
      if (!token.fixed() && token.Mask != 0) return "a nibble wildcard in an instruction";
    }
  }
  if (!sig.Lines.empty() && covered != sig.Tokens.size()) return "tokens outside every line";
  return {};
}
}  // namespace

std::string InstructionsViolation(const std::uint8_t* data, std::size_t size) {
  if (size <= SetupBytes) return {};
  // Bits 0-1 the mode (3 is 64-bit too), 2-3 the files beyond the first, 7 the block end.
  const CpuMode modes[] = {CpuMode::Real16, CpuMode::Protected32, CpuMode::Long64, CpuMode::Long64};
  const CpuMode mode = modes[data[0] & 3];
  const std::size_t count = 1 + (data[0] >> 2 & 3) % 3;
  const Bytes code(data + SetupBytes, data + size);
  for (std::size_t at = 0; at < code.size(); ++at) {
    std::string violation = InstructionViolation(std::span(code).subspan(at), mode);
    if (!violation.empty()) return violation + " at " + std::to_string(at);
  }
  std::vector<Bytes> files(count, code);
  for (std::size_t f = 1; f < count; ++f) {
    for (std::size_t j = 0; j < ChangesPerFile; ++j) {
      files[f][data[1 + j] * f % code.size()] ^= static_cast<std::uint8_t>(f + j);
    }
  }
  std::vector<bool> patched(code.size(), false);
  for (std::size_t bit = 0; bit < 8 && bit < code.size(); ++bit) {
    patched[(data[3] >> bit & 1) ? bit * 5 % code.size() : 0] = (data[3] >> bit & 1) != 0;
  }
  const AddressRange image = mode == CpuMode::Real16 ? AddressRange{0x100, 0x100 + code.size()}
                                                     : AddressRange{0x400000, 0x410000};
  const InstructionInput input{.Files = files,
                               .Mode = mode,
                               .Images = std::vector<AddressRange>(count, image),
                               .SmallAddresses = mode == CpuMode::Real16,
                               .Patched = patched,
                               .BlockEnd = (data[0] & 0x80) != 0};
  std::string violation =
      SignatureViolation(files, input, BuildInstructionSignature(input).Tokens, true);
  if (!violation.empty()) return "signature: " + violation;
  violation = SignatureViolation(files, input, BuildStartBytesSignature(input, code.size()), false);
  return violation.empty() ? "" : "start bytes: " + violation;
}

}  // namespace corvelan::fuzz
