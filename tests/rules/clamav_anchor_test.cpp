// Where a ClamAV signature behind a macro is anchored, for each of the ways
// ClamAV can say what the YARA rule says, and where none can.
#include "rules/clamav_anchor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvelan {
namespace {

Signature Fixed(std::size_t count) {
  Signature signature;
  for (std::size_t i = 0; i < count; ++i) signature.Tokens.push_back({0x41, 0xFF});
  return signature;
}

// A PE file whose entry lies at 400h in section 0 (raw data 400h to 800h) and
// whose start is `start`; `entry` are the entry's own bytes.
ClamavFile Pe(std::int32_t start, std::vector<std::uint8_t> entry,
              std::int64_t secondSection = 0x800) {
  return {start, 0x400, {{0x400, 0x400}, {secondSection, 0x400}}, std::move(entry)};
}

TEST(ClamavAnchor, BehindAMacroAsTightAsTheYaraRuleOrNotAtAll) {
  StartRecipe macro;
  macro.Kind = PortableExe;
  macro.Steps = {{'r', 0, {0xE9}}};
  // A call and a jump whose displacements differ, then two shared bytes.
  const std::vector<std::uint8_t> callJump = {0xE8, 1, 0, 0, 0, 0xE9, 2, 0, 0, 0, 0x55, 0x8B};
  const std::vector<std::uint8_t> callJump2 = {0xE8, 7, 0, 0, 0, 0xE9, 9, 0, 0, 0, 0x55, 0x8B};
  const std::vector<std::uint8_t> jumpOnly = {0xE9, 1, 2, 3, 4};
  const std::vector<std::uint8_t> jumpOnly2 = {0xE9, 5, 6, 7, 8};
  const struct {
    const char* what;
    std::vector<ClamavFile> files;
    std::string offset, prefix;
    bool refused;
  } cases[] = {
      {"one distance from the entry",
       {Pe(0x420, callJump), Pe(0x420, callJump2)},
       "EP+32",
       "",
       false},
      {"one offset of one section",
       {Pe(0x810, callJump, 0x800), Pe(0xA10, callJump2, 0xA00)},
       "S1+16",
       "",
       false},
      {"the entry's bytes, then a gap",
       {Pe(0x430, callJump), Pe(0x470, callJump2)},
       "EP+0",
       "e80?000000e90?000000558b{36-100}",
       false},
      {"a masked jump alone holds no two fixed bytes",
       {Pe(0x430, jumpOnly), Pe(0x470, jumpOnly2)},
       "",
       "",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ClamavAnchor anchor = ChooseClamavAnchor(macro, Fixed(8), c.files);
    EXPECT_EQ(anchor.Refusal.empty(), !c.refused) << anchor.Refusal;
    if (c.refused) continue;
    EXPECT_EQ(anchor.Offset, c.offset);
    EXPECT_EQ(anchor.Prefix, c.prefix);
  }
}

}  // namespace
}  // namespace corvelan
