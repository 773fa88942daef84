/*
 * Checks how a rule gets its name: which names are accepted, how one is made from a single path or
 * from a family's paths and hashes, and which label stands for a file kind. Each name made from
 * paths is fed back to IsRuleName, so a change to either side that breaks their agreement fails
 * here.
 */
#include "rules/rule_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "digest/sha256.h"
#include "testlib/exe_builder.h"

namespace corvelan {
namespace {

TEST(RuleName, RuleNamesAreIdentifiersEveryFormatAccepts) {
  // 128 characters is the longest name accepted; the same name with one more is refused below.
  const std::string longest(128, 'a');
  for (const std::string& name : {std::string("a"), std::string("_"), std::string("Family_01"),
                                  std::string("include_"), longest}) {
    EXPECT_TRUE(IsRuleName(name)) << name;
  }
  for (const std::string& name :
       {std::string(""), std::string("9a"), std::string("a.b"), std::string("a b"),
        std::string("caf\xC3\xA9"), std::string("rule"), std::string("uint32be"),
        std::string("with"), longest + "a"}) {
    EXPECT_FALSE(IsRuleName(name)) << name;
  }
}

TEST(RuleName, DefaultRuleNameComesFromTheFirstFilesBaseName) {
  const struct {
    std::string path;
    std::string name;
  } cases[] = {
      {"/tmp/samples/FAMILY1.EXE", "FAMILY1"},
      {"C:\\DOS\\FORMAT.COM", "FORMAT"},
      {"dir.d/my-prog.v2.exe", "my_prog_v2"},
      {"7zip.exe", "_7zip"},
      {".hidden", "_hidden"},
      {"rule.exe", "rule_"},
      {"/tmp/caf\xC3\xA9.exe", "caf__"},
      {"/tmp/", "_"},
      {std::string(200, 'x') + ".exe", std::string(128, 'x')},
  };
  // Both slash styles end a directory, and only the last extension goes: my-prog.v2.exe keeps v2.
  // Replacement works on bytes, so the two-byte é becomes two underscores.
  for (const auto& c : cases) {
    EXPECT_EQ(DefaultRuleName(c.path), c.name) << c.path;
    EXPECT_TRUE(IsRuleName(DefaultRuleName(c.path))) << c.path;
  }
}

TEST(RuleName, FamilyNameFromTheCommonStemOrTheHashes) {
  const std::string a(64, 'a'), b(64, 'b');
  // What the PE64 name of the samples a and b must be, worked out by hand.
  const std::string joined = a + "\n" + b + "\n";
  // The hashes are joined in sorted order, a newline after each, and the first 8 hex digits kept.
  // The case that passes b before a expects the same name, so file order must not matter.
  const std::string ab =
      Sha256Hex(reinterpret_cast<const std::uint8_t*>(joined.data()), joined.size()).substr(0, 8);
  const struct {
    std::vector<std::string> paths;
    std::vector<std::string> hashes;
    std::string name;
  } cases[] = {
      {{"/s/upx_packed1.exe", "/s/upx_packed2.exe"}, {a, b}, "upx_packed"},
      {{"/s/FAMILY1.EXE", "/t/FAMILY22.EXE", "FAMILY3.EXE"}, {a, b, a}, "FAMILY"},
      {{"/s/my-tool.exe"}, {a}, "my_tool"},
      // The stem must hold four letters: "ab_" has two.
      {{"/s/ab_1.exe", "/s/ab_2.exe"}, {a, b}, "PE64_" + ab},
      {{"/s/" + b + ".exe", "/s/" + a + ".exe"}, {b, a}, "PE64_" + ab},
      {{"/s/7zipper1.exe", "/s/7zipper2.exe"}, {a, b}, "_7zipper"},
      {{"/s/7zip1.exe", "/s/7zip2.exe"}, {a, b}, "PE64_" + ab},
      {{"/s/rule.exe"}, {a}, "rule_"},
      {{"/s/x.exe"}, {""}, "x"},
  };
  // The four-letter minimum counts letters, not characters: 7zipper has six and is used, 7zip has
  // three and falls back to the hashes. A single file keeps its own name however short, as x does,
  // even with an empty hash.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.paths.front());
    const std::string name = FamilyRuleName(c.paths, "PE64", c.hashes);
    EXPECT_EQ(name, c.name);
    EXPECT_TRUE(IsRuleName(name));
  }
}

TEST(RuleName, KindLabels) {
  using testing::BuildPe;
  EXPECT_EQ(KindLabel(PortableExe, BuildPe({.size = 0x200})), "PE32");
  EXPECT_EQ(KindLabel(PortableExe, BuildPe({.plus = true, .size = 0x200})), "PE64");
  // Two bytes are too short to hold a PE header, and the label is then PE32.
  EXPECT_EQ(KindLabel(PortableExe, {'M', 'Z'}), "PE32");
  EXPECT_EQ(KindLabel(NormalFile, {}), "COM");
  EXPECT_EQ(KindLabel(NewExe, {}), "NE");
}

// A family of several variants of one kind is named for none of them alone.
TEST(RuleName, FamilyKindLabels) {
  const struct {
    ExeKind kind;
    std::vector<std::string> labels;
    const char* family;
  } cases[] = {
      {PortableExe, {"PE64", "PE64"}, "PE64"},
      {PortableExe, {"PE64", "PE32", "PE64"}, "PE"},
      {PortableExe, {"PE32", "PE64"}, "PE"},
      {LinearExe, {"LX", "LE", "LX"}, "LX_LE"},
      {DosExe, {"MZ"}, "MZ"},
  };
  // Equal labels keep their name; mixed ones give the same family label whichever comes first.
  for (const auto& c : cases) EXPECT_EQ(FamilyKindLabel(c.kind, c.labels), c.family) << c.family;
}

}  // namespace
}  // namespace corvelan
