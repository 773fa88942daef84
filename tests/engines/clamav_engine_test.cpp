// libclamav as the rule writer meets it: which .ndb lines the engine loads,
// measured at and just beyond each of its limits, and what the writer makes
// of signatures at those limits.
#include "engines/clamav_engine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rules/clamav_limits.h"
#include "rules/rule_text.h"

namespace corvelan {
namespace {

TEST(ClamavEngine, IsBuiltIn) { EXPECT_TRUE(ClamavAvailable()) << "this build has no libclamav"; }

std::string Repeat(const std::string& text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

TEST(ClamavEngine, LoadsWithinItsLimitsAndRefusesBeyondThem) {
  // "r:0:*:" and the hex: a line of exactly the limit, and one more.
  const std::string atLimit = "r:0:*:" + Repeat("ab", (ClamavLineLimit - 6) / 2);
  const struct {
    const char* what;
    std::string line;
    const char* refusal;  // nullptr: it loads
  } cases[] = {
      {"two fixed bytes between wildcards", "r:0:*:48??ec28488b05", nullptr},
      {"no two adjacent fixed bytes", "r:0:*:6a??e8????????", "static subpattern of length 2"},
      {"single fixed bytes only", "r:0:*:48??ec??48", "static subpattern of length 2"},
      {"a nibble is not fixed", "r:0:*:4?8b??4?8b", "static subpattern of length 2"},
      {"a fixed gap does not split a piece", "r:0:*:4848{3}8b", nullptr},
      {"a range gap does", "r:0:*:ab{1-2}cdcd", "too short"},
      {"each piece its own run", "r:0:*:4848{1-3}4848", nullptr},
      {"no wildcard: three bytes at least", "r:0:*:4848", "too short"},
      {"so after a line with one too", "w:0:*:4848??4848\nr:0:*:4848", "too short"},
      {"line at the limit", atLimit + "\n", nullptr},
      // The engine reads the character past the limit as a line of its own.
      {"line one beyond", "r" + atLimit + "\n", "at line 2"},
      {"the longest rule name", std::string(128, 'n') + ":1:EP+0:4848??4848\n", nullptr},
      {"PE entry offset", "r:1:EP+0:4848??4848", nullptr},
      {"entry offset for any file", "r:0:EP+0:4848??4848", "Invalid offset"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    const auto loaded = ClamavDatabase::Load(c.line, error);
    if (c.refusal == nullptr) {
      EXPECT_NE(loaded, nullptr) << error;
    } else {
      EXPECT_EQ(loaded, nullptr);
      EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
    }
  }
}

TEST(ClamavEngine, ScansBufferByName) {
  std::string error;
  const auto db = ClamavDatabase::Load("one:0:2:4d5a41?2\ntwo:0:*:11223344\n", error);
  ASSERT_NE(db, nullptr) << error;
  const std::vector<std::uint8_t> data = {0, 0, 'M', 'Z', 'A', 0x42, 0, 0};
  const ClamavScan scan = db->scanBuffer(data.data(), data.size());
  EXPECT_EQ(scan.Error, "");
  EXPECT_EQ(scan.Names, std::vector<std::string>{"one"});
  const std::vector<std::uint8_t> shifted = {0, 'M', 'Z', 'A', 0x42, 0, 0, 0};
  EXPECT_TRUE(db->scanBuffer(shifted.data(), shifted.size()).Names.empty());
}

Signature Tokens(std::size_t count, std::uint8_t mask) {
  Signature signature;
  for (std::size_t i = 0; i < count; ++i) {
    signature.Tokens.push_back({static_cast<std::uint8_t>(0x41 + i % 7), mask});
  }
  return signature;
}

// Whatever the writer calls loadable loads, at the line limit and past it.
TEST(ClamavEngine, WriterKeepsEverySignatureItWritesLoadable) {
  StartRecipe recipe;
  const std::vector<ClamavFile> starts = {{16}, {16}};
  // "r:0:16:" is 7 characters: 4,091 tokens fill the line, 4,092 do not fit.
  const std::size_t fill = (ClamavLineLimit - 7) / 2;
  Signature alternating = Tokens(9, 0xFF);
  for (std::size_t i = 1; i < alternating.Tokens.size(); i += 2) alternating.Tokens[i].Mask = 0;
  const struct {
    const char* what;
    Signature signature;
    bool loadable;
    std::size_t written;
  } cases[] = {
      {"filling the line", Tokens(fill, 0xFF), true, fill},
      {"one byte more is cut", Tokens(fill + 1, 0xFF), true, fill},
      {"far beyond is cut", Tokens(3 * fill, 0xFF), true, fill},
      {"fixed and wildcard bytes alternating", alternating, false, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ClamavFit fit = FitClamavSignature("r", c.signature, recipe, starts);
    EXPECT_EQ(fit.Refusal.empty(), c.loadable) << fit.Refusal;
    EXPECT_EQ(fit.Fitted.Tokens.size(), c.written);
    EXPECT_EQ(fit.Cut, c.written < c.signature.Tokens.size());
    const std::string line = ClamavRuleText("r", fit.Fitted, recipe, starts).Line;
    std::string error;
    EXPECT_EQ(ClamavDatabase::Load(line, error) != nullptr, c.loadable) << error;
  }
}

}  // namespace
}  // namespace corvelan
