#include "rules/rule_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engines/clamav_engine.h"
#include "engines/yara_engine.h"
#include "rules/clamav_format.h"
#include "rules/compiled_yara.h"
#include "rules/peid_format.h"
#include "rules/yara_format.h"

namespace corvelan {
namespace {

// --append refuses a name the file holds: each format finds its own rules'
// names, and only whole names.
TEST(RuleFormat, FindsTheNamesOfTheRulesAFileHolds) {
  const struct {
    const RuleFormat& format;
    std::string text;
    bool holds;
  } cases[] = {
      {YaraFormat(), "rule fam\n{\n    condition: true\n}\n", true},
      {YaraFormat(), "  private rule fam : tag { condition: true }\n", true},
      {YaraFormat(), "global rule fam{ condition: true }\n", true},
      {YaraFormat(), "rule family { condition: true }\n", false},
      {YaraFormat(), "rule other { strings: $fam = \"rule\" condition: $fam }\n", false},
      {ClamavFormat(), "old:0:*:4142434445\nfam:0:EP+0:4142434445\n", true},
      {ClamavFormat(), "  fam:0:*:4142434445\n", true},
      {ClamavFormat(), "family:0:*:4142434445\n", false},
      {PeidFormat(), "[old]\nsignature = 41\n\n[fam] \r\nsignature = 42\n", true},
      {PeidFormat(), "[fam2]\nsignature = 41\n", false},
      {PeidFormat(), "fam\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.format.name()) + ": " + c.text);
    EXPECT_EQ(c.format.holdsRule(c.text, "fam"), c.holds);
  }
}

// Each format's engine proves its rules on the bytes a scanner reads: YARA
// at the start the run found, ClamAV wherever its line puts the signature;
// a text the engine refuses says why, and PEiD has no engine to load.
TEST(RuleFormat, EnginesCheckTheRulesOfTheirFormat) {
  ASSERT_TRUE(YaraAvailable()) << "libyara does not load: " << YaraLoadError();
  ASSERT_TRUE(ClamavAvailable()) << "libclamav does not load: " << ClamavLoadError();
  const std::vector<std::uint8_t> file = {'x', 'x', 'A', 'B', 'C', 'D', 'E', 'F', 'y'};
  const std::string yara = "rule fam { strings: $sig = { 41 42 43 44 } condition: $sig }\n";
  const struct {
    const RuleFormat& format;
    std::string text;
    std::int64_t start;
    std::string loadError;  // how the refusal starts; "" when it loads
    std::string reason;     // why the check fails; "" when it matches
  } cases[] = {
      {YaraFormat(), yara, 2, "", ""},
      {YaraFormat(), yara, 3, "", "the YARA rule does not match f at offset 3"},
      {YaraFormat(), yara, -1, "", ""},
      {YaraFormat(), "rule fam { condition: nothing }\n", 0,
       "the YARA rule does not compile: ", ""},
      {ClamavFormat(), "fam:0:*:414243444546\n", 0, "", ""},
      {ClamavFormat(), "fam:0:*:5a5a5a5a5a5a\n", 0, "", "the ClamAV signature does not match f"},
      {ClamavFormat(), "fam:0:*:4142434\n", 0, "the ClamAV signature does not load: ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.format.name()) + ": " + c.text);
    EXPECT_TRUE(c.format.hasEngine());
    EXPECT_EQ(c.format.engineMissing(), "");
    CompiledYara last;
    RuleEngines engines{last};
    std::string error;
    const std::unique_ptr<RuleCheck> check = c.format.load(c.text, engines, error);
    EXPECT_TRUE(error.starts_with(c.loadError)) << error;
    ASSERT_EQ(check == nullptr, !c.loadError.empty()) << error;
    if (check == nullptr) continue;
    const InputCheck verdict = check->check("fam", 0, "f", file, c.start);
    EXPECT_EQ(verdict.Reason, c.reason);
    EXPECT_FALSE(verdict.CutHeader);
  }
  CompiledYara last;
  RuleEngines engines{last};
  std::string error;
  EXPECT_FALSE(PeidFormat().hasEngine());
  EXPECT_EQ(PeidFormat().load("[fam]\nsignature = 41\n", engines, error), nullptr);
  EXPECT_EQ(error, "");
}

}  // namespace
}  // namespace corvelan
