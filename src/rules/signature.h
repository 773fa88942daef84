// The signature model of the scanner rules: from the bytes each file holds at
// the positions of the walk, one token per position (a byte, a nibble
// wildcard or any byte), with wildcards trimmed at both ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace corvelan {

// The bits set in Mask are fixed to those of Value: FFh a byte, F0h "4?",
// 0Fh "?B", 00h "??".
struct SignatureToken {
  std::uint8_t Value = 0;
  std::uint8_t Mask = 0;

  bool fixed() const { return Mask == 0xFF; }
  bool operator==(const SignatureToken&) const = default;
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

  std::size_t fixedCount() const;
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

// The signature cut to at most `length` tokens, trimmed again at the back.
Signature CutSignature(Signature signature, std::size_t length);

}  // namespace corvelan
