// COM programs that open with a short jump over a banner whose length
// varies: the straight line is the jump alone, so the YARA rule follows it
// itself and asks for the code there as a second string.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "testlib/binary_runner.h"
#include "testlib/rule_checks.h"

namespace corvelan::testing {
namespace {

const std::string Banner = "Tiny loader (c) 1994 by Nobody";
constexpr long ShortJumpSize = 2;

std::string ComSource(int gap) {
  return "org 100h\njmp short main\ndb \"" + Banner + "\"\ntimes " + std::to_string(gap) +
         " db 0\nmain: mov ah, 2\n mov dl, 41h\n int 21h\n mov ax, 4C00h\n int 21h\n ret\n";
}

TEST(JumpTarget, TheRuleFollowsTheOpeningJumpToTheCodeBehindTheBanner) {
  for (const char* tool : {"nasm", "yara"})
    ASSERT_TRUE(OnPath(tool)) << tool << " is not installed";
  TempDir dir;
  const int gaps[] = {3, 10, 25, 40};  // the last one is held out
  for (const int gap : gaps) {
    const std::string name = "P" + std::to_string(gap);
    dir.write(name + ".asm", ComSource(gap));
    const BinaryResult built =
        RunTool({"nasm", "-f", "bin", "-o", dir / (name + ".COM"), dir / (name + ".asm")});
    ASSERT_EQ(built.exitCode, 0) << built.err;
  }
  const BinaryResult run = RunCorvelan({"/NOCFG", "/NOPAS", "/OVER", "--yara=" + dir / "r.yar",
                                        "--", dir / "P3.COM", dir / "P10.COM", dir / "P25.COM"},
                                       {.directory = dir.path()});
  ASSERT_EQ(run.exitCode, 0) << run.out;
  EXPECT_NE(run.out.find("The straight line ends in a jump a macro follows: /MACROj"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("The YARA rule follows the jump too: $target, 12 fixed bytes where "
                         "/MACROj leads"),
            std::string::npos)
      << run.out;
  const std::string rule = dir.read("r.yar");
  ASSERT_NE(rule.find("$target = {\n"), std::string::npos) << rule;
  ExpectReadableRule(dir / "r.yar", dir.path());

  for (const int gap : gaps) {
    const std::string file = dir / ("P" + std::to_string(gap) + ".COM");
    const BinaryResult scan = RunTool({"yara", "-s", dir / "r.yar", file});
    EXPECT_EQ(scan.exitCode, 0) << scan.err;
    const long target = ShortJumpSize + static_cast<long>(Banner.size()) + gap;
    std::smatch at;
    ASSERT_TRUE(std::regex_search(scan.out, at, std::regex("0x([0-9a-f]+):\\$target:")))
        << file << " is not matched:\n"
        << scan.out << rule;
    EXPECT_EQ(std::stol(at[1].str(), nullptr, 16), target) << scan.out;
    EXPECT_NE(scan.out.find("0x0:$sig:"), std::string::npos) << scan.out;
  }
}

}  // namespace
}  // namespace corvelan::testing
