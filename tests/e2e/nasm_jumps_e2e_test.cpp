// COM files assembled by nasm: the target Corvelan follows for each macro
// letter must be the one ndisasm decodes from the same bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <sstream>
#include <string>

#include "testlib/binary_runner.h"

namespace corvelan::testing {
namespace {

// Memory address of the first byte of a COM file. The assembler and ndisasm both count from here,
// so subtracting it turns an address into a file offset: 0x22F is offset 303.
constexpr long ComOrigin = 0x100;

// One instruction to follow. The name becomes part of the test's name, so it must be unique and
// hold only letters, digits or underscores.
struct AsmCase {
  const char* name;
  const char* letter;
  long skip;           // bytes in front of the instruction, skipped by the macro
  const char* source;  // assembled at org 0x100
};

// The backward cases skip 40 because 8 nops, the ret and 31 nops stand before the jump, whose
// target is offset 8.
const AsmCase AsmCases[] = {
    {"NearJump", "j", 0, "jmp near target\ntimes 300 nop\ntarget: ret\n"},
    {"ShortJump", "j", 0, "jmp short target\ntimes 20 nop\ntarget: ret\n"},
    {"NearJumpBackward", "j", 40, "times 8 nop\nback: ret\ntimes 31 nop\njmp near back\n"},
    {"ShortJumpBackward", "j", 40, "times 8 nop\nback: ret\ntimes 31 nop\njmp short back\n"},
    {"JumpIfZero", "j", 0, "jz target\ntimes 50 nop\ntarget: ret\n"},
    {"JumpIfCxZero", "j", 0, "jcxz target\ntimes 50 nop\ntarget: ret\n"},
    {"NearCall", "j", 0, "call target\nint 20h\ntimes 500 nop\ntarget: ret\n"},
    {"MovSi", "m", 0, "mov si, target\njmp si\ntimes 77 nop\ntarget: ret\n"},
    {"FarJumpThroughMemory", "f", 0,
     "jmp far [ptr]\nptr: dw 0, 10h + (target - $$) / 16\nalign 16\ntimes 64 nop\n"
     "target: ret\ntimes 15 nop\n"},
};

void PrintTo(const AsmCase& c, std::ostream* os) { *os << c.name; }

// The target file offset of the instruction at `skip`, as ndisasm reads it.
long DisassembledTarget(const TempDir& dir, const std::string& com, long skip) {
  // With origin 0x100 the listing's addresses agree with org 100h in the source, so the first
  // column can be compared with ComOrigin + skip.
  const BinaryResult listing = RunTool({"ndisasm", "-b", "16", "-o", "0x100", dir / com});
  EXPECT_EQ(listing.exitCode, 0) << listing.err;
  std::istringstream lines(listing.out);
  std::string line;
  while (std::getline(lines, line)) {
    if (std::stol(line.substr(0, 8), nullptr, 16) != ComOrigin + skip) continue;
    std::smatch operand;
    // The operand must end the line; the optional bracket admits the memory form of the far jump.
    // Without an operand the loop ends in the failure below.
    if (!std::regex_search(line, operand, std::regex("0x([0-9a-f]+)\\]?$"))) break;
    const long value = std::stol(operand[1], nullptr, 16);
    if (line.find("jmp far [") == std::string::npos) return value - ComOrigin;
    // A far pointer: offset, then segment, in the file at its memory address.
    const std::string image = dir.read(com);
    // Reads a little-endian word. The cast to an unsigned byte keeps values from 0x80 up from
    // being sign-extended into the result.
    const auto word = [&](long at) {
      return static_cast<long>(static_cast<std::uint8_t>(image.at(at))) |
             static_cast<long>(static_cast<std::uint8_t>(image.at(at + 1))) << 8;
    };
    const long pointer = value - ComOrigin;
    // In the far case the pointer lies at offset 4 and holds offset 0 and segment 0x15: 0x150 -
    // 0x100 gives file offset 80.
    return word(pointer + 2) * 16 + word(pointer) - ComOrigin;
  }
  // Reached for a missing address as well as for a line without operand. The failure does not stop
  // the caller, and -1 can't be a file offset.
  ADD_FAILURE() << "no instruction at " << skip << " in:\n" << listing.out;
  return -1;
}

class NasmJumpTest : public ::testing::TestWithParam<AsmCase> {};

TEST_P(NasmJumpTest, TargetMatchesDisassembler) {
  const AsmCase& c = GetParam();
  for (const std::string tool : {"nasm", "ndisasm"}) {
    ASSERT_TRUE(OnPath(tool)) << tool << " is not installed";
  }
  TempDir dir;
  dir.write("case.asm", std::string("bits 16\norg 100h\n") + c.source);
  const BinaryResult assembled =
      RunTool({"nasm", "-f", "bin", "-o", dir / "CASE.COM", dir / "case.asm"});
  ASSERT_EQ(assembled.exitCode, 0) << assembled.err;

  const long expected = DisassembledTarget(dir, "CASE.COM", c.skip);
  // A skip goes in front of the letter, as in 40j; a skip of 0 is left out, giving plain j.
  const std::string macro = (c.skip > 0 ? std::to_string(c.skip) : "") + c.letter;
  const BinaryResult run =
      RunCorvelan({"/EXT", "/NOPAS", "/MACRO" + macro, "CASE.COM"},
                  {.directory = dir.path(), .env = {}, .input = {}, .dosConsole = true});
  ASSERT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(FirstStartPosition(run.out), expected) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Nasm, NasmJumpTest, ::testing::ValuesIn(AsmCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvelan::testing
