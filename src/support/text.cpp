/*
 * Converts numbers to and from text and cuts strings apart. Both number readers share one parser,
 * which answers 0 for text it can't read, so callers can't tell that from a written zero. Letters
 * and blanks are judged as plain ASCII, independent of the locale.
 */
#include "support/text.h"

#include <limits>

namespace corvelan {

namespace {
constexpr std::size_t NumberTextLimit = 12;

// `minimumAllowed`: whether the smallest 32-bit value may be written in
// decimal; the command line refuses any magnitude above the largest value.
std::int32_t ParseNumber(std::string_view text, bool minimumAllowed) {
  // Leading spaces are skipped, but tabs and trailing spaces make the text invalid.
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  std::uint64_t value = 0;
  if (i < text.size() && text[i] == '$') {
    ++i;
    if (i == text.size()) return 0;
    for (; i < text.size(); ++i) {
      const char c = text[i];
      int digit;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      } else {
        return 0;
      }
      value = value * 16 + static_cast<std::uint64_t>(digit);
      // Checking after each digit keeps the value within 32 bits, so the next multiplication can't
      // overflow 64 bits however long the text is.
      if (value > 0xFFFFFFFFull) return 0;
    }
    // Hexadecimal is 32-bit two's complement; the sign applies afterwards.
    const auto bits = static_cast<std::uint32_t>(value);
    // "$FFFFFFFF" gives -1, and "-$FFFFFFFF" gives 1.
    const std::uint32_t result = negative ? 0u - bits : bits;
    return static_cast<std::int32_t>(result);
  }
  if (i == text.size()) return 0;
  // The limit is 2147483647, or one more behind a minus sign where allowed. "-2147483648" is
  // therefore read by TextToNumber but yields 0 from ParseSwitchNumber.
  const std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()) +
                              (negative && minimumAllowed ? 1 : 0);
  for (; i < text.size(); ++i) {
    if (!IsDigit(text[i])) return 0;
    value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
    if (value > limit) return 0;
  }
  const auto bits = static_cast<std::uint32_t>(value);
  // Negating the unsigned bits avoids signed overflow: 2147483648 has no positive 32-bit form, yet
  // its negation is the smallest value.
  return static_cast<std::int32_t>(negative ? 0u - bits : bits);
}
}  // namespace

std::string HexByte(std::uint8_t value) {
  // The second call passes the whole byte and relies on HexDigit using just the low four bits.
  return std::string{HexDigit(value >> 4), HexDigit(value)};
}

std::string HexWord(std::uint16_t value) {
  return HexByte(static_cast<std::uint8_t>(value >> 8)) +
         HexByte(static_cast<std::uint8_t>(value & 0xFF));
}

std::string HexLong(std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  return HexWord(static_cast<std::uint16_t>(bits >> 16)) +
         HexWord(static_cast<std::uint16_t>(bits & 0xFFFF));
}

std::string DecText(std::int32_t value) { return std::to_string(value); }

std::string GroupedText(std::uint64_t value) {
  std::string digits = std::to_string(value);
  // Works from the right, so an inserted comma never shifts the places still to come: 1234567
  // becomes "1234,567" and then "1,234,567".
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

std::int32_t TextToNumber(std::string_view text) {
  // Characters beyond the twelfth are ignored rather than refused; the longest decimal value, with
  // its sign, needs 11.
  return ParseNumber(text.substr(0, NumberTextLimit), true);
}

std::int32_t ParseSwitchNumber(std::string_view text) { return ParseNumber(text, false); }

std::string UpperCase(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    // Bytes outside a to z, CP437 letters included, stay unchanged.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return result;
}

char LastChar(std::string_view text) { return text.empty() ? '\0' : text.back(); }

bool IsBlank(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string Trim(std::string_view text) {
  std::size_t first = 0;
  while (first < text.size() && IsBlank(text[first])) ++first;
  // Leaving here for blank text guarantees a non-blank character, which stops the backward loop
  // below without a bounds check.
  if (first == text.size()) return {};
  std::size_t last = text.size();
  while (IsBlank(text[last - 1])) --last;
  return std::string(text.substr(first, last - first));
}

// Splits at the first `c`: "a=b=c" at '=' gives "a" here and "b=c" from TextAfter. Without `c`
// this returns the whole text and TextAfter an empty one.
std::string TextBefore(std::string_view text, char c) {
  const auto p = text.find(c);
  return std::string(p == std::string_view::npos ? text : text.substr(0, p));
}

std::string TextAfter(std::string_view text, char c) {
  const auto p = text.find(c);
  return p == std::string_view::npos ? std::string{} : std::string(text.substr(p + 1));
}

}  // namespace corvelan
