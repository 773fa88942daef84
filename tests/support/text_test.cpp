/*
 * Checks the text helpers for number formatting and parsing, character classes, trimming and
 * cutting. Most checks sit at edges: the limits of 32-bit numbers, empty strings, and the
 * characters next to an accepted range.
 */
#include "support/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace corvelan {
namespace {

TEST(Text, HexDigitsAreFixedWidthUpperCase) {
  EXPECT_EQ(HexByte(10), "0A");
  EXPECT_EQ(HexByte(0xFF), "FF");
  EXPECT_EQ(HexWord(0x1234), "1234");
  EXPECT_EQ(HexWord(0xB), "000B");
  EXPECT_EQ(HexLong(0x12345), "00012345");
  // Negative numbers show their two's complement bits, without a minus sign.
  EXPECT_EQ(HexLong(-1), "FFFFFFFF");
  EXPECT_EQ(HexLong(std::numeric_limits<std::int32_t>::min()), "80000000");
}

TEST(Text, Decimal) {
  EXPECT_EQ(DecText(0), "0");
  EXPECT_EQ(DecText(-5), "-5");
  EXPECT_EQ(DecText(std::numeric_limits<std::int32_t>::min()), "-2147483648");
  EXPECT_EQ(GroupedText(0), "0");
  EXPECT_EQ(GroupedText(999), "999");
  EXPECT_EQ(GroupedText(4310), "4,310");
  EXPECT_EQ(GroupedText(100000), "100,000");
  EXPECT_EQ(GroupedText(1234567), "1,234,567");
}

// One input and what each of the two parsers makes of it, so that their differences stand side by
// side.
struct NumberCase {
  std::string text;
  std::int32_t textToNumber;
  std::int32_t switchNumber;
};

TEST(Text, NumbersFromText) {
  // Bad or overflowing text gives 0, which a caller cannot tell from a real zero. Leading blanks
  // are accepted, trailing ones are not. Hex may fill all 32 bits, so $FFFFFFFF is -1, while
  // decimal 2147483648 is out of range. The parsers differ in three rows: two have 13 characters,
  // of which TextToNumber drops the last, so 0000000000005 becomes 0; the third is -2147483648,
  // which ParseSwitchNumber turns into 0.
  const NumberCase cases[] = {
      {"", 0, 0},
      {"0", 0, 0},
      {"100", 100, 100},
      {"  100", 100, 100},
      {"+7", 7, 7},
      {"-16", -16, -16},
      {"12a", 0, 0},
      {"16-", 0, 0},
      {"=80", 0, 0},
      {"1 ", 0, 0},
      {"+", 0, 0},
      {"-", 0, 0},
      {"$", 0, 0},
      {"-$", 0, 0},
      {"$90", 0x90, 0x90},
      {"$ff", 0xFF, 0xFF},
      {"$fF", 0xFF, 0xFF},
      {"$FFFFFFFF", -1, -1},
      {"-$10", -16, -16},
      {"$80000000", std::numeric_limits<std::int32_t>::min(),
       std::numeric_limits<std::int32_t>::min()},
      {"$100000000", 0, 0},
      {"$0000000000FF", 0xF, 0xFF},  // TextToNumber reads the first 12 characters only
      {"$G", 0, 0},
      {"2147483647", 2147483647, 2147483647},
      {"2147483648", 0, 0},
      {"-2147483647", -2147483647, -2147483647},
      {"-2147483648", std::numeric_limits<std::int32_t>::min(), 0},
      {"99999999999999999999", 0, 0},
      {"0000000000005", 0, 5},
      {"000000000005", 5, 5},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TextToNumber(c.text), c.textToNumber);
    EXPECT_EQ(ParseSwitchNumber(c.text), c.switchNumber);
  }
}

TEST(Text, UpperCaseTouchesOnlyAsciiLetters) {
  EXPECT_EQ(UpperCase("a1z{"), "A1Z{");
  // The backquote and @ come just before a and A in ASCII, as the brace above comes just after z.
  EXPECT_EQ(UpperCase("`az@AZ"), "`AZ@AZ");
  EXPECT_EQ(UpperCase("\x81\xE1"), "\x81\xE1");
  EXPECT_EQ(UpperCase(""), "");
}

TEST(Text, CharacterClasses) {
  EXPECT_EQ(LastChar(""), '\0');
  EXPECT_EQ(LastChar("ab\""), '"');
  for (const char c : std::string("\t\n\r ")) EXPECT_TRUE(IsBlank(c)) << int(c);
  // The literal is split because a hex escape takes every hex digit after it: unsplit, \x01a would
  // be the single byte 1Ah.
  for (const char c : std::string("\v\f\x01"
                                  "a\xFF"))
    EXPECT_FALSE(IsBlank(c)) << int(c);
  EXPECT_TRUE(IsDigit('0'));
  EXPECT_TRUE(IsDigit('9'));
  // The slash and the colon are the ASCII neighbours of 0 and 9.
  EXPECT_FALSE(IsDigit('/'));
  EXPECT_FALSE(IsDigit(':'));
}

TEST(Text, TrimRemovesOnlyOuterBlanks) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"   \t", ""},
      {"\ta b\r", "a b"},
      {"x", "x"},
      {" \n x \t y\r\n", "x \t y"},
      {"\vx\v", "\vx\v"},
  };
  for (const auto& [text, trimmed] : cases) EXPECT_EQ(Trim(text), trimmed) << text;
}

TEST(Text, CuttingAtACharacter) {
  struct Case {
    std::string text;
    std::string before;
    std::string after;
  };
  // The cut is at the first separator, so A=B=C leaves B=C. KEY and KEY= give the same two parts,
  // so the results do not show whether a separator was there.
  const Case cases[] = {
      {"KEY=VALUE", "KEY", "VALUE"}, {"KEY", "KEY", ""},    {"KEY=", "KEY", ""},
      {"=VALUE", "", "VALUE"},       {"A=B=C", "A", "B=C"}, {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TextBefore(c.text, '='), c.before) << c.text;
    EXPECT_EQ(TextAfter(c.text, '='), c.after) << c.text;
  }
}

}  // namespace
}  // namespace corvelan
