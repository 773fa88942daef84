// Windows programs assembled by nasm and linked by the mingw linker, whose
// entry is a 32-bit jump into a section of its own: the RVA jump must land
// where an independent PE reader (pefile) maps the jump's target RVA.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "testlib/binary_runner.h"
#include "testlib/messages.h"

namespace corvelan::testing {
namespace {

struct Toolchain {
  const char* name;
  const char* bits;
  const char* format;  // nasm output format
  const char* linker;
  const char* entry;  // the entry symbol as the object file spells it
};

const Toolchain Toolchains[] = {
    {"Win32", "32", "win32", "i686-w64-mingw32-ld", "_entry"},
    {"Win64", "64", "win64", "x86_64-w64-mingw32-ld", "entry"},
};

void PrintTo(const Toolchain& t, std::ostream* os) { *os << t.name; }

// Prints the entry's file offset, its first byte, the target's file offset
// and the sections of entry and target.
const char* const OracleScript =
    "import sys, struct, pefile\n"
    "pe = pefile.PE(sys.argv[1])\n"
    "rva = pe.OPTIONAL_HEADER.AddressOfEntryPoint\n"
    "code = pe.get_data(rva, 5)\n"
    "target = rva + 5 + struct.unpack('<i', code[1:5])[0]\n"
    "name = lambda r: pe.get_section_by_rva(r).Name.rstrip(b'\\0').decode()\n"
    "print(pe.get_offset_from_rva(rva), code[0], pe.get_offset_from_rva(target), name(rva),"
    " name(target))\n";

class PeRvaJumpTest : public ::testing::TestWithParam<Toolchain> {};

TEST_P(PeRvaJumpTest, LandsWherePefileMapsTheTarget) {
  const Toolchain& t = GetParam();
  for (const std::string tool : {"nasm", t.linker}) {
    ASSERT_TRUE(OnPath(tool)) << tool << " is not installed";
  }
  TempDir dir;
  dir.write("jump.asm", std::string("bits ") + t.bits + "\nsection .text\nglobal " + t.entry +
                            "\n" + t.entry + ":\n  jmp away\n  nop\nsection .away code\n" +
                            "away:\n  xor eax, eax\n  ret\n");
  const BinaryResult assembled =
      RunTool({"nasm", "-f", t.format, "-o", dir / "jump.obj", dir / "jump.asm"});
  ASSERT_EQ(assembled.exitCode, 0) << assembled.err;
  const BinaryResult linked = RunTool({t.linker, "-e", t.entry, "--subsystem", "console", "-o",
                                       dir / "JUMP.EXE", dir / "jump.obj"});
  ASSERT_EQ(linked.exitCode, 0) << linked.err;

  const BinaryResult oracle = RunTool({"/usr/bin/python3", "-c", OracleScript, dir / "JUMP.EXE"});
  ASSERT_EQ(oracle.exitCode, 0) << oracle.err;
  long entry = 0, opcode = 0, target = 0;
  std::string entrySection, targetSection;
  std::istringstream(oracle.out) >> entry >> opcode >> target >> entrySection >> targetSection;
  ASSERT_EQ(opcode, 0xE9) << oracle.out;
  ASSERT_NE(entrySection, targetSection) << oracle.out;

  BinaryOptions options;
  options.directory = dir.path();
  const BinaryResult followed = RunCorvelan({"/EXT", "/NOPAS", "/MACROr", "JUMP.EXE"}, options);
  ASSERT_EQ(followed.exitCode, 0) << followed.out;
  EXPECT_NE(followed.out.find("Entrypoint = [" + std::to_string(entry) + " / "), std::string::npos)
      << followed.out;
  EXPECT_EQ(FirstStartPosition(followed.out), target) << followed.out;

  const BinaryResult refused = RunCorvelan({"/NOPAS", "/MACROk", "JUMP.EXE"}, options);
  EXPECT_EQ(refused.exitCode, 149);
  const std::vector<std::string> lines = Lines(refused.out);
  ASSERT_GE(lines.size(), 3u) << refused.out;
  EXPECT_EQ(lines[lines.size() - 3],
            Bullet((dir / "JUMP.EXE") + " does not have any unconditional 32 bit jump/call"));
  EXPECT_EQ(lines[lines.size() - 2].rfind(
                Bullet("10 bytes at position [" + std::to_string(entry + 5) + " / "), 0),
            0u)
      << refused.out;
}

INSTANTIATE_TEST_SUITE_P(Mingw, PeRvaJumpTest, ::testing::ValuesIn(Toolchains),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvelan::testing
