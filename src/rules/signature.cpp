/*
 * Turns the bytes several files hold at the same positions into one row of tokens, each fixed,
 * half open or open. Building makes the tokens position by position, then trims front and back;
 * the cut and whole-byte forms trim just the back. Lines, where there are any, are cut along with
 * the tokens so that both describe the same positions.
 */
#include "rules/signature.h"

#include <algorithm>

namespace corvelan {

namespace {
constexpr std::uint8_t HighNibble = 0xF0;
constexpr std::uint8_t LowNibble = 0x0F;

}  // namespace

// Needs at least one file, and a position inside each of them.
SignatureToken ByteToken(const SignatureInput& input, std::size_t position) {
  if (position < input.ForcedWildcards.size() && input.ForcedWildcards[position]) {
    return {0, 0, WildcardReason::Relocated};
  }
  // Bits where some file differs from the first.
  const std::uint8_t first = input.Files.front()[position];
  std::uint8_t differs = 0;
  for (const std::vector<std::uint8_t>& file : input.Files) differs |= file[position] ^ first;
  if (differs == 0) return {first, 0xFF};
  if (input.Form == WildcardForm::Nibbles) {
    if ((differs & HighNibble) == 0)
      return {static_cast<std::uint8_t>(first & HighNibble), HighNibble, WildcardReason::Differs};
    if ((differs & LowNibble) == 0)
      return {static_cast<std::uint8_t>(first & LowNibble), LowNibble, WildcardReason::Differs};
  }
  return {0, 0, WildcardReason::Differs};
}

namespace {

// The lines cut to the first `count` tokens: a line cut short goes whole.
// Returns how many tokens the lines still cover.
std::size_t CutLines(std::vector<SignatureLine>& lines, std::size_t count) {
  while (!lines.empty() && lines.back().First + lines.back().Count > count) lines.pop_back();
  return lines.empty() ? 0 : lines.back().First + lines.back().Count;
}

// Dropping a line can bare an open token before it, hence the loop. With lines of 2 and 5 tokens
// and the last 4 open, 3 tokens are left, the second line no longer fits and goes with its fixed
// byte, and the last of the remaining 2 is tested again.
void TrimBack(Signature& signature) {
  for (;;) {
    while (!signature.Tokens.empty() && !signature.Tokens.back().fixed()) {
      signature.Tokens.pop_back();
    }
    if (signature.Lines.empty()) return;
    const std::size_t covered = CutLines(signature.Lines, signature.Tokens.size());
    if (covered == signature.Tokens.size()) return;
    signature.Tokens.resize(covered);
  }
}

void TrimFront(Signature& signature) {
  std::size_t open = 0;
  while (open < signature.Tokens.size() && !signature.Tokens[open].fixed()) ++open;
  if (open == 0) return;
  // Added, not set, so that earlier trimming still counts.
  signature.FrontTrim += static_cast<std::int32_t>(open);
  signature.Tokens.erase(signature.Tokens.begin(),
                         signature.Tokens.begin() + static_cast<std::ptrdiff_t>(open));
  std::vector<SignatureLine> kept;
  for (SignatureLine line : signature.Lines) {
    if (line.First + line.Count <= open) continue;
    // With 3 tokens trimmed, a line of 5 tokens at index 2 becomes one of 4 at index 0; Count is
    // lowered first because it needs the old First.
    if (line.First < open) {
      // What is left of a cut instruction is bytes, no instruction.
      line.Count -= open - line.First;
      line.First = open;
      line.Text.clear();
      line.Variants = 1;
    }
    line.First -= open;
    kept.push_back(line);
  }
  signature.Lines = std::move(kept);
}
}  // namespace

std::size_t Signature::fixedCount() const {
  return static_cast<std::size_t>(std::count_if(Tokens.begin(), Tokens.end(),
                                                [](const SignatureToken& t) { return t.fixed(); }));
}

std::size_t Signature::countOf(WildcardReason reason) const {
  return static_cast<std::size_t>(
      std::count_if(Tokens.begin(), Tokens.end(),
                    [&](const SignatureToken& t) { return !t.fixed() && t.Reason == reason; }));
}

void TrimSignature(Signature& signature) {
  TrimFront(signature);
  TrimBack(signature);
}

Signature BuildSignature(const SignatureInput& input) {
  Signature signature;
  if (input.Files.empty()) return signature;
  std::size_t length = input.Files.front().size();
  for (const std::vector<std::uint8_t>& file : input.Files) length = std::min(length, file.size());
  for (std::size_t position = 0; position < length; ++position) {
    signature.Tokens.push_back(ByteToken(input, position));
  }
  TrimSignature(signature);
  return signature;
}

Signature CutSignature(Signature signature, std::size_t length) {
  if (signature.Tokens.size() > length) signature.Tokens.resize(length);
  TrimBack(signature);
  return signature;
}

Signature WholeByteSignature(Signature signature) {
  for (SignatureToken& token : signature.Tokens) {
    // A half-open token loses its fixed nibble but keeps its reason, which countOf still reads.
    if (!token.fixed()) token = {0, 0, token.Reason};
  }
  TrimBack(signature);
  return signature;
}

}  // namespace corvelan
