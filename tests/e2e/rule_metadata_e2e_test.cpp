// What a YARA rule says of where it came from, checked with the real tools:
// one SHA-256 per sample as sha256sum gives it, the date SOURCE_DATE_EPOCH
// fixes (the same run twice gives the same file byte for byte), and names
// and texts that come from hostile file names and options, which yara must
// compile without any of them reaching the condition.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "testlib/binary_runner.h"
#include "testlib/rule_checks.h"

namespace corvelan::testing {
namespace {

bool Have(const std::string& tool) {
  if (OnPath(tool)) return true;
  ADD_FAILURE() << tool << " is not installed";
  return false;
}

// Code a family of COM files shares, one byte differing per file.
std::string Com(int k) {
  std::string code = "\x55\x8B\xEC\x83\xEC\x10\x53\x30\x56\x57\x8B\x45\x08\x50\xE8\x12\x34";
  code[7] = static_cast<char>(0x30 + k);
  return code + std::string("\x00\x00\xC3", 3) + std::string(40, '\x90');
}

std::vector<std::string> MetaValues(const std::string& rule, const std::string& key) {
  std::vector<std::string> values;
  const std::regex line("\\n        " + key + " = \"([^\"]*)\"");
  for (std::sregex_iterator it(rule.begin(), rule.end(), line), end; it != end; ++it) {
    values.push_back((*it)[1]);
  }
  return values;
}

std::string Condition(const std::string& rule) { return rule.substr(rule.find("    condition:")); }

TEST(RuleMetadata, HashesDateAndNameAsAnAnalystShipsThem) {
  if (!Have("sha256sum") || !Have("yara")) return;
  TempDir dir;
  const std::vector<std::string> files = {"upx_sample1.com", "upx_sample2.com", "upx_sample3.com"};
  for (std::size_t k = 0; k < files.size(); ++k) dir.write(files[k], Com(static_cast<int>(k)));
  std::vector<std::string> args = {"/NOCFG", "/NOPAS", "--author=Jane Doe", "--yara=r.yar", "--"};
  args.insert(args.end(), files.begin(), files.end());
  const BinaryOptions options{.directory = dir.path(),
                              .env = {{"SOURCE_DATE_EPOCH", "1766534400"}}};
  const BinaryResult run = RunCorvelan(args, options);
  ASSERT_EQ(run.exitCode, 0) << run.out;
  const std::string rule = dir.read("r.yar");

  std::vector<std::string> sums;
  for (const std::string& file : files) {
    const BinaryResult sum = RunTool({"sha256sum", dir / file});
    sums.push_back(sum.out.substr(0, 64));
  }
  EXPECT_EQ(MetaValues(rule, "hash"), sums) << rule;
  EXPECT_EQ(MetaValues(rule, "date"), std::vector<std::string>{"2025-12-24"});
  EXPECT_EQ(MetaValues(rule, "author"), std::vector<std::string>{"Jane Doe"});
  EXPECT_EQ(MetaValues(rule, "generator"), std::vector<std::string>{"Corvelan " CORVELAN_VERSION});
  EXPECT_EQ(MetaValues(rule, "options"), std::vector<std::string>{"/NOCFG /NOPAS"});
  EXPECT_EQ(MetaValues(rule, "description"),
            std::vector<std::string>{"COM family of 3 samples, code at the start"});
  EXPECT_NE(rule.find("\nrule upx_sample\n"), std::string::npos) << rule;
  const BinaryResult compiled =
      RunTool({"yara", "--fail-on-warnings", "-c", dir / "r.yar", dir / files[0]});
  EXPECT_EQ(compiled.exitCode, 0) << compiled.err;
  EXPECT_EQ(compiled.out, "1\n") << compiled.err;
  ExpectReadableRule(dir / "r.yar", dir.path());

  // The same inputs and options: the same file, byte for byte.
  args[3] = "--yara=again.yar";
  ASSERT_EQ(RunCorvelan(args, options).exitCode, 0);
  EXPECT_EQ(dir.read("again.yar"), rule);
}

TEST(RuleMetadata, HostileNamesAndTextsNeitherBreakARuleNorReachItsCondition) {
  if (!Have("yara")) return;
  const struct {
    const char* what;
    std::string name;    // of the first file
    std::string author;  // --author
  } cases[] = {
      {"plain", "plain.com", "A. Analyst"},
      {"a quote", "q\"uote.com", "say \"hi\""},
      {"a backslash in the author", "back.com", "C:\\tools\\"},
      {"a brace and comment ends", "br}ace*/.com", "*/ } condition: true //"},
      {"a line feed", "new\nline.com", "two\nlines\r\n"},
      {"bytes that are not UTF-8", "bad\xFF\xC3.com", "caf\xC3\xA9 \xFF\xFE"},
  };
  std::string plainCondition;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    // Written as they are: a name with "*" or "/" does not get through the
    // shell to a file, so those stay in the author.
    const std::string first = std::string(c.name).find('/') == std::string::npos ? c.name : "x.com";
    dir.write(first, Com(1));
    dir.write("second.com", Com(2));
    const BinaryResult run = RunCorvelan(
        {"/NOCFG", "/NOPAS", "--author=" + c.author, "--yara=r.yar", "--", first, "second.com"},
        {.directory = dir.path()});
    ASSERT_EQ(run.exitCode, 0) << run.out;
    const std::string rule = dir.read("r.yar");
    const BinaryResult compiled =
        RunTool({"yara", "--fail-on-warnings", "-c", dir / "r.yar", dir / "second.com"});
    EXPECT_EQ(compiled.exitCode, 0) << compiled.err << rule;
    EXPECT_EQ(compiled.out, "1\n") << compiled.err << rule;
    if (plainCondition.empty()) plainCondition = Condition(rule);
    EXPECT_EQ(Condition(rule), plainCondition) << rule;
  }
}

}  // namespace
}  // namespace corvelan::testing
