/*
 * Builds signatures from small byte lists and compares them as text, so an expected result can be
 * read straight from the table. A position stays fixed where the files agree, and wildcards at
 * either end are trimmed. The later tests pass only some of the files, count the tokens and
 * shorten a finished signature.
 */
#include "rules/signature.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvelan {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One letter per token: the byte in hex, "4?", "?B" or "??".
std::string Text(const Signature& s) {
  static const char* Hex = "0123456789ABCDEF";
  std::string out;
  for (const SignatureToken& t : s.Tokens) {
    if (!out.empty()) out += ' ';
    // The mask decides, half by half, whether a digit of the value is shown.
    out += (t.Mask & 0xF0) ? Hex[t.Value >> 4] : '?';
    out += (t.Mask & 0x0F) ? Hex[t.Value & 0x0F] : '?';
  }
  return out;
}

struct Case {
  const char* what;
  std::vector<Bytes> files;
  WildcardForm form;
  std::vector<bool> forced;
  // When no position is fixed this is the whole length, 2 for two-byte files.
  std::int32_t frontTrim;
  const char* tokens;
};

TEST(Signature, TokensTrimsAndForcedPositions) {
  const Case cases[] = {
      {"equal bytes stay",
       {{0xE9, 0x10, 0x20}, {0xE9, 0x10, 0x20}},
       WildcardForm::Nibbles,
       {},
       0,
       "E9 10 20"},
      {"a shared high or low half stays, else any byte",
       {{1, 0x41, 0x1B, 0x37, 2}, {1, 0x4F, 0x2B, 0x73, 2}},
       WildcardForm::Nibbles,
       {},
       0,
       "01 4? ?B ?? 02"},
      {"whole-byte wildcards only",
       {{1, 0x41, 0x1B, 2}, {1, 0x4F, 0x2B, 2}},
       WildcardForm::WholeBytes,
       {},
       0,
       "01 ?? ?? 02"},
      {"wildcards at both ends go, the front ones move the anchor",
       {{0x10, 0x20, 0xAA, 0xBB, 0x30}, {0x11, 0x21, 0xAA, 0xBB, 0x31}},
       WildcardForm::Nibbles,
       {},
       2,
       "AA BB"},
      {"the shortest file bounds it",
       {{1, 2, 3, 4}, {1, 2}},
       WildcardForm::Nibbles,
       {},
       0,
       "01 02"},
      {"three files: one differing half in any of them",
       {{9, 0x12, 9}, {9, 0x12, 9}, {9, 0x32, 9}},
       WildcardForm::Nibbles,
       {},
       0,
       "09 ?2 09"},
      {"forced positions are any byte, also where all files agree",
       {{1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}},
       WildcardForm::Nibbles,
       {true, false, false, true},
       1,
       "02 03 ?? 05"},
      {"nothing fixed gives nothing", {{1, 2}, {3, 4}}, WildcardForm::WholeBytes, {}, 2, ""},
      {"one file is all fixed", {{0, 0, 0}}, WildcardForm::Nibbles, {}, 0, "00 00 00"},
  };
  for (const Case& c : cases) {
    const Signature s =
        BuildSignature({.Files = c.files, .Form = c.form, .ForcedWildcards = c.forced});
    EXPECT_EQ(Text(s), c.tokens) << c.what;
    EXPECT_EQ(s.FrontTrim, c.frontTrim) << c.what;
  }
}

TEST(Signature, BuildsFromASubsetOfTheFiles) {
  // A caller leaves a file out by passing only the others.
  const std::vector<Bytes> all = {{1, 2, 3}, {1, 0x93, 3}, {1, 2, 3}};
  const std::vector<Bytes> subset = {all[0], all[2]};
  EXPECT_EQ(Text(BuildSignature({.Files = all})), "01 ?? 03");
  EXPECT_EQ(Text(BuildSignature({.Files = subset})), "01 02 03");
}

TEST(Signature, CountsAndCutsAtTheBack) {
  const std::vector<Bytes> files = {{1, 0x41, 2, 0x33, 0x55, 3}, {1, 0x42, 2, 0x44, 0x66, 3}};
  const Signature s = BuildSignature({.Files = files});
  EXPECT_EQ(s.fixedCount(), 3u);
  EXPECT_EQ(s.wildcardCount(), 3u);
  // A cut inside wildcards trims them as well.
  const Signature cut = CutSignature(s, 5);
  EXPECT_EQ(Text(cut), "01 4? 02");
  EXPECT_EQ(cut.FrontTrim, 0);
}

}  // namespace
}  // namespace corvelan
