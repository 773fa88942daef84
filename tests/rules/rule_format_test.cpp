#include "rules/rule_format.h"

#include <gtest/gtest.h>

#include <string>

#include "rules/clamav_format.h"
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

}  // namespace
}  // namespace corvelan
