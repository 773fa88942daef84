// Base relocations of real PE files, cross-compiled programs and Wine's DLLs,
// against an independent reader (pefile): the same patched file offsets.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "exe/relocations.h"
#include "testlib/binary_runner.h"

namespace corvelan::testing {
namespace {

// Every patched file offset, in hexadecimal, on the line after the path.
const char* const OracleScript =
    "import sys, pefile\n"
    "sizes = {1: 2, 2: 2, 3: 4, 10: 8}\n"
    "for path in sys.argv[1:]:\n"
    "    pe = pefile.PE(path, fast_load=True)\n"
    "    pe.parse_data_directories(directories=[\n"
    "        pefile.DIRECTORY_ENTRY['IMAGE_DIRECTORY_ENTRY_BASERELOC']])\n"
    "    offsets = set()\n"
    "    for block in getattr(pe, 'DIRECTORY_ENTRY_BASERELOC', []):\n"
    "        for e in block.entries:\n"
    "            if e.type == 0: continue\n"
    "            at = pe.get_offset_from_rva(e.rva)\n"
    "            offsets.update(range(at, at + sizes[e.type]))\n"
    "    print(path)\n"
    "    print(' '.join('%x' % o for o in sorted(offsets)))\n";

// The trailing slash is needed, as DLL names are appended directly.
const char* const WineDlls = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/";

// Reads the whole file and collects the patched offsets. A set drops order and repeats, which
// matches the oracle's sorted set of offsets.
std::set<std::uint64_t> OurOffsets(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  SpanSource source(bytes);
  const PatchedBytes patched = PePatchedBytes(source, {0, bytes.size()});
  // A reader that gave up would return too few offsets; checking the damage text first tells that
  // apart from a wrong calculation.
  EXPECT_EQ(patched.Damage, "") << path;
  return {patched.Offsets.begin(), patched.Offsets.end()};
}

// Missing tools or DLLs fail the test instead of skipping it, so a run without the comparison
// cannot pass unnoticed.
TEST(PeRelocationsOfRealFiles, EqualTheIndependentReaders) {
  for (const char* tool : {"x86_64-w64-mingw32-gcc", "i686-w64-mingw32-gcc"}) {
    ASSERT_TRUE(OnPath(tool)) << tool << " is not installed";
  }
  ASSERT_TRUE(OnPath("/usr/bin/python3")) << "python3 (python3-pefile) is not installed";

  TempDir dir;
  // The array of string pointers holds absolute addresses, which guarantees data that needs base
  // relocations.
  dir.write("table.c",
            "#include <stdio.h>\n"
            "static const char* names[] = {\"one\", \"two\", \"three\"};\n"
            "int main(int argc, char** argv) { puts(names[argc % 3]); return 0; }\n");
  std::vector<std::string> files;
  // The two targets cover both pointer widths: eight-byte patches for x86_64 and four-byte ones
  // for i686.
  for (const char* target : {"x86_64", "i686"}) {
    const std::string exe = dir / (std::string(target) + ".exe");
    const BinaryResult built =
        RunTool({std::string(target) + "-w64-mingw32-gcc", "-O1", dir / "table.c", "-o", exe});
    ASSERT_EQ(built.exitCode, 0) << built.err;
    files.push_back(exe);
  }
  for (const char* dll : {"ntdll.dll", "msvcrt.dll", "user32.dll", "comctl32.dll"}) {
    files.push_back(std::string(WineDlls) + dll);
    ASSERT_TRUE(std::ifstream(files.back()).good()) << files.back() << " (wine64) is missing";
  }

  // With -c, Python puts the remaining arguments after sys.argv[0], so the script's loop sees just
  // the paths.
  std::vector<std::string> argv = {"/usr/bin/python3", "-c", OracleScript};
  argv.insert(argv.end(), files.begin(), files.end());
  const BinaryResult oracle = RunTool(argv);
  ASSERT_EQ(oracle.exitCode, 0) << "pefile: " << oracle.err;
  const std::vector<std::string> lines = Lines(oracle.out);
  ASSERT_EQ(lines.size(), 2 * files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::set<std::uint64_t> expected;
    std::istringstream words(lines[2 * i + 1]);
    std::uint64_t offset = 0;
    while (words >> std::hex >> offset) expected.insert(offset);
    // Two empty sets would compare equal and prove nothing.
    EXPECT_FALSE(expected.empty()) << files[i] << " has no base relocations to compare";
    EXPECT_EQ(OurOffsets(files[i]), expected) << files[i];
  }
}

}  // namespace
}  // namespace corvelan::testing
