/*
 * Splits a macro text from left to right: "12_3j" gives skips of 12 and 3 and the letter j.
 */
#include "position/macro_text.h"

#include "support/text.h"

namespace corvelan {

namespace {
// Eleven digits in a row therefore make two skips, one of ten digits and one of a single digit.
constexpr std::size_t MaxNumberDigits = 10;
}  // namespace

std::vector<MacroWord> MacroWords(std::string_view text) {
  std::vector<MacroWord> words;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '_') continue;
    if (!IsDigit(c)) {
      words.push_back({i, 1, c, 0});
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && end - i < MaxNumberDigits && IsDigit(text[end])) ++end;
    words.push_back({i, end - i, 0, TextToNumber(text.substr(i, end - i))});
    i = end - 1;
  }
  return words;
}

}  // namespace corvelan
