// CORVELAN.CFG as a user keeps it beside the files of a real run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testlib/binary_runner.h"
#include "testlib/messages.h"

namespace corvelan::testing {
namespace {

// Runs the program in a temporary directory whose configuration file holds switches, then judges
// exit code, printed text and files left behind. The first test keeps /DIFF in the file and varies
// only the command line; the second puts a bad switch there. Each run gets a fresh directory, so
// no earlier output can colour the result.
const std::string Program = "\xB8\x00\x4C\xCD\x21";  // mov ax,4C00h / int 21h

bool Shows(const BinaryResult& result, const std::string& text) {
  return result.out.find(text) != std::string::npos;
}

TEST(ConfigFileRun, DiffFromTheFileKeepsThePascalOutputWhichEndsDeleted) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool pascalOn;
  };
  const Case cases[] = {
      {"DiffOnlyInTheFile", {"/EXT", "A.COM", "B.COM"}, true},
      {"DiffAlsoOnTheCommandLine", {"/EXT", "/DIFF", "A.COM", "B.COM"}, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.write("A.COM", Program);
    dir.write("B.COM", Program);
    dir.write("CORVELAN.CFG", "/DIFF\r\n");
    BinaryOptions options;
    options.directory = dir.path();
    const BinaryResult result = RunCorvelan(c.args, options);
    EXPECT_EQ(result.exitCode, 0) << c.name;
    EXPECT_TRUE(Shows(result, BulletLine("Configuration file: /DIFF"))) << c.name;
    EXPECT_EQ(Shows(result, "Disabling output of pascal file in difference mode"), !c.pascalOn)
        << c.name;
    EXPECT_EQ(Shows(result, "/NOPAS    do not write to Pascal file"), !c.pascalOn) << c.name;
    EXPECT_EQ(Shows(result, "Deleting Pascal file - no equal bytes were found)"), c.pascalOn)
        << c.name;
    // Absent in both cases for different reasons: deleted at the end when the output was on, not
    // written when /DIFF on the command line turned it off.
    EXPECT_FALSE(dir.exists("_outexe.inc")) << c.name;
  }
}

TEST(ConfigFileRun, ErrorEndsTheRunBeforeTheBanner) {
  TempDir dir;
  dir.write("A.COM", Program);
  dir.write("corvelan.cfg", "; my defaults\n;\n/FOO\n/EXT\n");
  BinaryOptions options;
  options.directory = dir.path();
  options.dosConsole = false;
  const BinaryResult result = RunCorvelan({"A.COM"}, options);
  EXPECT_EQ(result.exitCode, 1);
  // Compared whole, not searched, so a banner before the error would fail here.
  EXPECT_EQ(result.out, "\nError in configuration file line 3:\nUnknown switch \"FOO\"\n\n");
}

}  // namespace
}  // namespace corvelan::testing
