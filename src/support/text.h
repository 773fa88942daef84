// Text and number routines. Texts are byte strings in code page 437.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvelan {

inline constexpr std::size_t MaxTextLength = 255;

// The upper-case hexadecimal digit of the low four bits.
constexpr char HexDigit(unsigned value) { return "0123456789ABCDEF"[value & 15]; }

std::string HexByte(std::uint8_t value);
std::string HexWord(std::uint16_t value);
std::string HexLong(std::int32_t value);
std::string DecText(std::int32_t value);
// Decimal with a comma between groups of three digits: 4,310.
std::string GroupedText(std::uint64_t value);

// Signed 32-bit conversion of decimal or "$"-hexadecimal text with optional
// sign; 0 for anything invalid. TextToNumber reads only the first 12
// characters; ParseSwitchNumber reads the whole text and refuses a decimal
// magnitude above 2147483647, so -2147483648 gives 0 there.
std::int32_t TextToNumber(std::string_view text);
std::int32_t ParseSwitchNumber(std::string_view text);

std::string UpperCase(std::string_view text);
char LastChar(std::string_view text);
bool IsBlank(char c);
bool IsDigit(char c);
std::string Trim(std::string_view text);
std::string TextBefore(std::string_view text, char c);
std::string TextAfter(std::string_view text, char c);

}  // namespace corvelan
