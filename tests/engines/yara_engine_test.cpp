/*
 * Compiles YARA rule text into a rule set and checks that the same set finds the same matches in a
 * buffer in memory and in a file on disk. A compile that fails gives a null pointer and fills the
 * error string; a warning counts as a failure too. A scan that fails reports through the Error of
 * its result, so that field is checked before the matches are read.
 */
#include "engines/yara_engine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testlib/binary_runner.h"

namespace corvelan {
namespace {

TEST(YaraEngine, IsBuiltIn) { EXPECT_TRUE(YaraAvailable()) << "this build has no libyara"; }

TEST(YaraEngine, ScansBufferAndFileWithMatchOffsets) {
  std::string error;
  const auto rules = YaraRules::Compile(
      "rule two { strings: $sig = { 4D 5A 41 42 ?? 0? } condition: $sig at 2 }\n"
      "rule never { strings: $a = { 11 22 33 44 } condition: $a }\n",
      error);
  ASSERT_NE(rules, nullptr) << error;
  const std::vector<std::uint8_t> data = {0,   0,   'M', 'Z', 'A', 'B', 7, 3,
                                          'M', 'Z', 'A', 'B', 1,   2,   0};
  const YaraScan scan = rules->scanBuffer(data.data(), data.size());
  ASSERT_EQ(scan.Error, "");
  ASSERT_EQ(scan.Matches.size(), 1u);
  EXPECT_EQ(scan.Matches[0].Rule, "two");
  // The condition asks for a match at 2, yet both matches of the string are listed: 4D 5A 41 42 07
  // 03 at 2 and 4D 5A 41 42 01 02 at 8.
  EXPECT_EQ(scan.Matches[0].Offsets.at("$sig"), (std::vector<std::int64_t>{2, 8}));

  testing::TempDir dir;
  dir.write("f", data);
  const YaraScan fromFile = rules->scanFile(dir / "f");
  ASSERT_EQ(fromFile.Error, "");
  ASSERT_EQ(fromFile.Matches.size(), 1u);
  EXPECT_EQ(fromFile.Matches[0].Offsets.at("$sig"), (std::vector<std::int64_t>{2, 8}));
  EXPECT_NE(rules->scanFile(dir / "missing").Error, "");
}

TEST(YaraEngine, WarningsAndErrorsRefuseTheRules) {
  const struct {
    const char* text;
    const char* says;
  } cases[] = {
      // A string of one common byte gives the "slow down scanning" warning.
      {"rule slow { strings: $a = { 00 ?? } condition: $a }", "warning in line 1"},
      {"rule broken { condition: uint8(0) == }", "error in line 1"},
      {"rule a { condition: true }\nrule a { condition: true }", "line 2"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(YaraRules::Compile(c.text, error), nullptr) << c.text;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace corvelan
