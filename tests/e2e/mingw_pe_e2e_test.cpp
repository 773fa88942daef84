// Windows programs built by a real cross compiler, read by an independent PE
// reader (pefile): every start position must be the file offset that reader
// gives for the entry point, and a family of such programs must share the
// compiler's start-up code at the entry.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testlib/binary_runner.h"
#include "testlib/messages.h"

namespace corvelan::testing {
namespace {

struct Program {
  std::string name;
  std::string flags;  // varied so that the entry offsets differ
  std::string source;
};

const std::vector<Program> Programs = {
    {"hello", "-O1", "#include <stdio.h>\nint main(void) { puts(\"hello\"); return 0; }\n"},
    {"sum", "-O1 -Wl,--file-alignment,4096",
     "#include <stdio.h>\nint main(int argc, char **argv) {\n"
     "  int s = 0;\n  for (int i = 0; i < argc * 100; ++i) s += i;\n"
     "  printf(\"%d %s\\n\", s, argv[0]);\n  return s & 1;\n}\n"},
    {"words", "-O2 -s -Wl,--section-alignment,8192",
     "#include <stdio.h>\n#include <string.h>\nint main(int argc, char **argv) {\n"
     "  size_t n = 0;\n  for (int i = 1; i < argc; ++i) n += strlen(argv[i]);\n"
     "  printf(\"%zu\\n\", n);\n  return 0;\n}\n"},
};

// The entry offsets pefile computes, by file name.
const char* const OracleScript =
    "import sys, os, pefile\n"
    "for path in sys.argv[1:]:\n"
    "    pe = pefile.PE(path, fast_load=True)\n"
    "    rva = pe.OPTIONAL_HEADER.AddressOfEntryPoint\n"
    "    print(os.path.basename(path), pe.get_offset_from_rva(rva))\n";

std::string Capture(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char chunk[512];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, got);
  ::pclose(pipe);
  return out;
}

class MingwFamily : public ::testing::TestWithParam<std::string> {};

TEST_P(MingwFamily, StartsWhereTheIndependentReaderSaysAndSharesTheStartUpCode) {
  const std::string compiler = GetParam() + "-w64-mingw32-gcc";
  ASSERT_TRUE(OnPath(compiler)) << compiler << " is not installed";

  TempDir dir;
  std::vector<std::string> exes;
  for (const Program& program : Programs) {
    dir.write(program.name + ".c", program.source);
    const std::string exe = program.name + ".exe";
    const std::string command = compiler + " " + program.flags + " -o '" + (dir / exe) + "' '" +
                                (dir / (program.name + ".c")) + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    exes.push_back(exe);
  }

  std::string oracleCommand = "/usr/bin/python3 -c '" + std::string(OracleScript) + "'";
  for (const std::string& exe : exes) oracleCommand += " '" + (dir / exe) + "'";
  std::map<std::string, long> expected;
  std::istringstream oracle(Capture(oracleCommand));
  std::string name;
  long offset = 0;
  while (oracle >> name >> offset) expected[name] = offset;
  ASSERT_EQ(expected.size(), exes.size()) << "pefile gave no offsets: " << oracleCommand;

  // The first 32 bytes at the entry: the start-up code differs only in the
  // addresses it refers to.
  std::vector<std::string> args = {"/EXT", "/NOPAS", "/STOPB32", "--"};
  args.insert(args.end(), exes.begin(), exes.end());
  BinaryOptions options;
  options.directory = dir.path();
  const BinaryResult result = RunCorvelan(args, options);
  ASSERT_EQ(result.exitCode, 0) << result.out;
  EXPECT_EQ(StartPositions(result.out, dir), expected) << result.out;

  const std::string found = Bullet("Found ");
  const std::size_t at = result.out.find(found);
  ASSERT_NE(at, std::string::npos) << result.out;
  EXPECT_GE(std::stol(result.out.substr(at + found.size())), 16) << result.out;
  // The entry byte itself is common: the listing starts at position 0.
  EXPECT_NE(result.out.find("\r\n    0 (00000000) "), std::string::npos) << result.out;
}

INSTANTIATE_TEST_SUITE_P(Toolchains, MingwFamily, ::testing::Values("i686", "x86_64"));

}  // namespace
}  // namespace corvelan::testing
