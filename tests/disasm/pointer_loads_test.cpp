/*
 * Checks which register loads the tracker reports as handing over an address. Each case is a scrap
 * of 16-bit assembly that nasm turns into bytes; Assemble also has nasm work out where the
 * labelled loads lie. UsedLoads then decodes the bytes one instruction after another, feeds them
 * to a PointerLoadTracker and returns the offsets it collected, which must equal those of the
 * labels.
 */
#include "disasm/pointer_loads.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "testlib/binary_runner.h"

namespace corvelan {
namespace {

using testing::OnPath;
using testing::RunTool;
using testing::TempDir;

struct Case {
  const char* what;
  const char* source;  // 16-bit code at 100h, with msg, table and print defined behind it
  std::vector<std::string> used;  // the labels of the loads that hand over an address
};

// The code assembled by nasm, and where each label of `used` lies in it: the
// source ends in one word per label, which is cut off again.
std::vector<std::uint8_t> Assemble(const Case& c, std::vector<std::size_t>& offsets) {
  TempDir dir;
  // The code under test runs on into this ret, the print routine and the data, and UsedLoads steps
  // through those bytes too, so nothing in them may count as a use either.
  std::string source = std::string("bits 16\norg 100h\n") + c.source +
                       "\nret\nprint: mov ah, 9\nint 21h\nret\n"
                       "msg: db 'hello$'\ntable: db 1, 2, 3\nname: db 'A.TXT', 0\n";
  // $$ is the start of the section, so the difference is an offset into the file, without the 100h
  // of org.
  for (const std::string& label : c.used) source += "dw " + label + " - $$\n";
  dir.write("case.asm", source);
  const testing::BinaryResult built =
      RunTool({"nasm", "-f", "bin", "-o", dir / "case.com", dir / "case.asm"});
  EXPECT_EQ(built.exitCode, 0) << built.err;
  const std::string bytes = dir.read("case.com");
  std::vector<std::uint8_t> code(bytes.begin(), bytes.end());
  for (std::size_t i = 0; i < c.used.size(); ++i) {
    // The words lie at the end in label order, low byte first. With "mov ah, 9" before the load,
    // the one word is 02 00, and offset 2 is stored.
    const std::size_t at = code.size() - 2 * (c.used.size() - i);
    offsets.push_back(code[at] | std::size_t{code[at + 1]} << 8);
  }
  code.resize(code.size() - 2 * c.used.size());
  return code;
}

// The loads the tracker finds used, stepping through the code from its first byte.
std::vector<std::size_t> UsedLoads(const std::vector<std::uint8_t>& code) {
  PointerLoadTracker tracker;
  for (std::size_t at = 0; at < code.size();) {
    const auto insn = DecodeInstruction(std::span(code).subspan(at), CpuMode::Real16);
    // Bytes that do not decode break the straight line, so nothing known before them may carry
    // over; the walk tries again one byte on.
    if (!insn) {
      tracker.forget();
      ++at;
      continue;
    }
    tracker.step(at, *insn);
    at += insn->Length;
  }
  return {tracker.used().begin(), tracker.used().end()};
}

TEST(PointerLoads, AnOffsetInARegisterIsAnAddressWhenTheCodePointsWithItBeforeLosingIt) {
  ASSERT_TRUE(OnPath("nasm")) << "nasm is not installed";
  // The cases come in two groups: those where the load is used while its register still holds the
  // address, and those with an empty list, where the register is overwritten, the line of
  // execution ends, or nothing points with it.
  const Case cases[] = {
      {"dx for a DOS string write", "load: mov dx, msg\nmov ah, 9\nint 21h", {"load"}},
      {"ah set before the load", "mov ah, 9\nload: mov dx, msg\nint 21h", {"load"}},
      {"ah set through ax: open a file", "mov ax, 3D00h\nload: mov dx, name\nint 21h", {"load"}},
      {"mov al keeps ah", "mov ah, 40h\nload: mov dx, msg\nmov al, 0\nint 21h", {"load"}},
      {"a base register", "load: mov bx, table\nmov al, [bx+2]", {"load"}},
      {"an index register", "load: mov si, table\nxor bx, bx\nmov al, [bx+si]", {"load"}},
      {"a string instruction's implied si", "load: mov si, msg\nlodsb", {"load"}},
      {"read and written by one instruction", "load: mov bx, table\nmov bx, [bx]", {"load"}},
      {"a conditional jump keeps the straight line",
       "load: mov bx, table\ncmp ax, 1\nje skip\nmov al, [bx]\nskip:",
       {"load"}},
      {"only the second of two loads",
       "mov dx, msg\nload: mov dx, name\nmov ah, 3Ch\nint 21h",
       {"load"}},
      {"overwritten by xor", "mov dx, msg\nxor dx, dx\nmov ah, 9\nint 21h", {}},
      {"overwritten in part", "mov dx, msg\nmov dl, 5\nmov ah, 9\nint 21h", {}},
      {"overwritten by cwd, which names no register", "mov dx, msg\ncwd\nmov ah, 9\nint 21h", {}},
      {"a DOS function that takes no pointer: write dl", "mov dx, msg\nmov ah, 2\nint 21h", {}},
      {"ah not known", "mov ah, [table]\nmov dx, msg\nint 21h", {}},
      {"a call ends what is known", "mov dx, msg\ncall print", {}},
      {"another interrupt ends it", "mov dx, msg\nint 10h\nmov ah, 9\nint 21h", {}},
      {"a jump ends the straight line", "mov bx, table\njmp next\nnext: mov al, [bx]", {}},
      {"never pointed with", "mov cx, msg\nmov ax, cx", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::size_t> offsets;
    const std::vector<std::uint8_t> code = Assemble(c, offsets);
    EXPECT_EQ(UsedLoads(code), offsets);
  }
}

}  // namespace
}  // namespace corvelan
