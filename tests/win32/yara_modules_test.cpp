// The libyara the Windows build compiles from its source package: the modules
// that need no library beyond the system's are in (hash through the Windows
// CryptoAPI), the ones that would need Jansson or libmagic are not.
#include <gtest/gtest.h>

#include <string>

#include "engines/yara_engine.h"

namespace corvelan {
namespace {

bool Matches(const std::string& rule, const std::string& data) {
  std::string error;
  const auto rules = YaraRules::Compile(rule, error);
  EXPECT_NE(rules, nullptr) << error;
  if (rules == nullptr) return false;
  const YaraScan scan =
      rules->scanBuffer(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
  EXPECT_EQ(scan.Error, "");
  return scan.Matches.size() == 1;
}

TEST(WindowsYara, ModulesWithoutOtherLibrariesAreIn) {
  EXPECT_TRUE(
      Matches("import \"hash\"\nrule r { condition: hash.md5(0, filesize) == "
              "\"900150983cd24fb0d6963f7d28e17f72\" and hash.sha256(0, filesize) == "
              "\"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\" }",
              "abc"));
  EXPECT_TRUE(
      Matches("import \"pe\"\nimport \"dotnet\"\nimport \"math\"\nimport \"macho\"\n"
              "import \"dex\"\nrule r { condition: pe.MACHINE_AMD64 == 0x8664 and "
              "macho.MH_MAGIC == 0xfeedface and math.entropy(0, filesize) == 0.0 }",
              "aaaa"));
}

TEST(WindowsYara, ModulesThatNeedOtherLibrariesAreLeftOut) {
  for (const char* module : {"cuckoo", "magic"}) {
    std::string error;
    EXPECT_EQ(YaraRules::Compile(
                  "import \"" + std::string(module) + "\"\nrule r { condition: true }", error),
              nullptr)
        << module;
    EXPECT_NE(error.find("unknown module"), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace corvelan
