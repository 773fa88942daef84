// The signature model of the scanner rules: from the bytes each file holds at
// the positions of the walk, one token per position (a byte, a nibble
// wildcard or any byte), with wildcards trimmed at both ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace corvelan {

// Why a position of the signature is open.
enum class WildcardReason : std::uint8_t {
  None,
  Differs,    // the files hold different bytes there
  Relocated,  // the loader patches it
  Layout,     // an operand that holds where code or data lies: a branch distance, an address
};

// The bits set in Mask are fixed to those of Value: FFh a byte, F0h "4?",
// 0Fh "?B", 00h "??".
struct SignatureToken {
  std::uint8_t Value = 0;
  std::uint8_t Mask = 0;
  WildcardReason Reason = WildcardReason::None;

  bool fixed() const { return Mask == 0xFF; }
  bool operator==(const SignatureToken& other) const {
    return Value == other.Value && Mask == other.Mask;
  }
};

// One instruction of the signature, or a run of bytes the files decode apart.
struct SignatureLine {
  std::size_t First = 0;  // token index
  std::size_t Count = 0;
  // The first file's instruction, masked fields as "?"; empty for bytes the
  // files do not share as one instruction.
  std::string Text;
  // The most distinct values the files hold in one operand field (1: all alike).
  std::size_t Variants = 1;
  // Each file's own instruction there, its operands unmasked, in file order;
  // empty unless asked for, and "" for a file that holds another instruction.
  std::vector<std::string> FileTexts{};
};

enum class WildcardForm {
  Nibbles,     // YARA and ClamAV: a half that all files share stays fixed
  WholeBytes,  // PEiD: any difference is "??"
};

struct Signature {
  // Positions trimmed in front: the tokens start this far behind the start
  // position of each file.
  std::int32_t FrontTrim = 0;
  std::vector<SignatureToken> Tokens;
  // Cover the tokens in order when the files were read as instructions;
  // empty for a signature made byte by byte.
  std::vector<SignatureLine> Lines;

  std::size_t fixedCount() const;
  std::size_t countOf(WildcardReason reason) const;
  std::size_t wildcardCount() const { return Tokens.size() - fixedCount(); }
};

// A rule needs at least this many fixed bytes to be worth writing.
inline constexpr std::size_t MinimumFixedBytes = 4;

struct SignatureInput {
  // Per file, its bytes from the start position on; the shortest one bounds
  // the signature.
  std::span<const std::vector<std::uint8_t>> Files;
  WildcardForm Form = WildcardForm::Nibbles;
  // Positions (counted from the start position) that become "??" whatever
  // the files hold there, such as bytes the loader patches. May be shorter
  // than the files.
  std::vector<bool> ForcedWildcards{};
};

Signature BuildSignature(const SignatureInput& input);

// The token of one position as BuildSignature makes it.
SignatureToken ByteToken(const SignatureInput& input, std::size_t position);

// The signature cut to at most `length` tokens, trimmed again at the back;
// never inside an instruction line.
Signature CutSignature(Signature signature, std::size_t length);

// Every open or half-open token made "??": the form PEiD reads.
Signature WholeByteSignature(Signature signature);

// Leading wildcards trimmed into FrontTrim, trailing ones dropped, and the
// lines cut to match; a cut instruction line goes whole.
void TrimSignature(Signature& signature);

}  // namespace corvelan
