#include "rules/signature.h"

#include <algorithm>

namespace corvelan {

namespace {
constexpr std::uint8_t HighNibble = 0xF0;
constexpr std::uint8_t LowNibble = 0x0F;

SignatureToken TokenAt(const SignatureInput& input, std::size_t position) {
  if (position < input.ForcedWildcards.size() && input.ForcedWildcards[position]) return {};
  // Bits where some file differs from the first.
  const std::uint8_t first = input.Files.front()[position];
  std::uint8_t differs = 0;
  for (const std::vector<std::uint8_t>& file : input.Files) differs |= file[position] ^ first;
  if (differs == 0) return {first, 0xFF};
  if (input.Form == WildcardForm::Nibbles) {
    if ((differs & HighNibble) == 0)
      return {static_cast<std::uint8_t>(first & HighNibble), HighNibble};
    if ((differs & LowNibble) == 0)
      return {static_cast<std::uint8_t>(first & LowNibble), LowNibble};
  }
  return {};
}

void TrimBack(Signature& signature) {
  while (!signature.Tokens.empty() && !signature.Tokens.back().fixed()) signature.Tokens.pop_back();
}
}  // namespace

std::size_t Signature::fixedCount() const {
  return static_cast<std::size_t>(std::count_if(Tokens.begin(), Tokens.end(),
                                                [](const SignatureToken& t) { return t.fixed(); }));
}

Signature BuildSignature(const SignatureInput& input) {
  Signature signature;
  if (input.Files.empty()) return signature;
  std::size_t length = input.Files.front().size();
  for (const std::vector<std::uint8_t>& file : input.Files) length = std::min(length, file.size());
  std::size_t position = 0;
  while (position < length && !TokenAt(input, position).fixed()) ++position;
  signature.FrontTrim = static_cast<std::int32_t>(position);
  for (; position < length; ++position) signature.Tokens.push_back(TokenAt(input, position));
  TrimBack(signature);
  return signature;
}

Signature CutSignature(Signature signature, std::size_t length) {
  if (signature.Tokens.size() > length) signature.Tokens.resize(length);
  TrimBack(signature);
  return signature;
}

}  // namespace corvelan
