// The examples of README and manual page are typed into a shell as they stand:
// a switch with a "$" value must be quoted there, or the shell eats "$9" and
// /MAGIC$90 arrives as /MAGIC0.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace corvelan::testing {
namespace {

std::string ReadSource(const std::string& name) {
  std::ifstream in(std::string(CORVELAN_SOURCE_DIR) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(DocsShellExamples, SwitchesWithADollarValueAreQuoted) {
  // A single quote before the switch, as Markdown or roff spell it.
  const std::regex dollarSwitch(R"(/[A-Za-z]+\$[0-9A-Fa-f])");
  for (const std::string name : {"README.md", "docs/corvelan.1"}) {
    SCOPED_TRACE(name);
    const std::string text = ReadSource(name);
    ASSERT_FALSE(text.empty()) << "cannot read " << name;
    int examples = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), dollarSwitch);
         it != std::sregex_iterator(); ++it, ++examples) {
      const std::string before = text.substr(0, static_cast<std::size_t>(it->position()));
      EXPECT_TRUE(before.ends_with("'") || before.ends_with("\\(aq"))
          << it->str() << " at offset " << it->position();
    }
    EXPECT_GT(examples, 0);
  }
}

}  // namespace
}  // namespace corvelan::testing
