// Programs that open with a jump over a banner or padding whose length
// varies: the straight line is the jump alone, so the YARA rule follows it
// itself and asks for the code there as a second string. One family per
// command a run follows this way: j (short jump), f (far jump through a
// pointer, COM only) and r (near jump by RVA in a PE file).
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "testlib/binary_runner.h"
#include "testlib/exe_builder.h"
#include "testlib/rule_checks.h"

namespace corvelan::testing {
namespace {

const std::string Banner = "Tiny loader (c) 1994 by Nobody";
const std::string ComMain =
    "main: mov ah, 2\n mov dl, 41h\n int 21h\n mov ax, 4C00h\n int 21h\n ret\n";
const int Gaps[] = {3, 10, 25, 40};  // the last one is held out

struct Member {
  std::vector<std::uint8_t> bytes;
  long target;  // file offset of the code the jump leads to
};

Member Assembled(const TempDir& dir, const std::string& name, const std::string& source,
                 long target) {
  dir.write(name + ".asm", source);
  const BinaryResult built =
      RunTool({"nasm", "-f", "bin", "-o", dir / (name + ".bin"), dir / (name + ".asm")});
  EXPECT_EQ(built.exitCode, 0) << built.err;
  const std::string bytes = dir.read(name + ".bin");
  return {{bytes.begin(), bytes.end()}, target};
}

// jmp short main; the banner; `gap` zero bytes; main.
Member ShortJumpCom(const TempDir& dir, int gap) {
  return Assembled(dir, "j" + std::to_string(gap),
                   "org 100h\njmp short main\ndb \"" + Banner + "\"\ntimes " + std::to_string(gap) +
                       " db 0\n" + ComMain,
                   2 + static_cast<long>(Banner.size()) + gap);
}

// jmp far [pointer] to main, whose segment is the COM file's own (10h
// paragraphs below the origin): the pointer, the banner, the gap, main.
Member FarJumpCom(const TempDir& dir, int gap) {
  return Assembled(dir, "f" + std::to_string(gap),
                   "org 100h\njmp far [pointer]\npointer: dw main - 100h, 10h\ndb \"" + Banner +
                       "\"\ntimes " + std::to_string(gap) + " db 0\n" + ComMain,
                   4 + 4 + static_cast<long>(Banner.size()) + gap);
}

// A 32-bit PE whose entry is jmp rel32 over `gap` int3 bytes to the code.
Member NearJumpPe(const TempDir&, int gap) {
  constexpr std::uint32_t TextRva = 0x1000, TextRaw = 0x200, TextSize = 0x200;
  constexpr std::uint16_t I386 = 0x14C;
  Bytes image = BuildPe({.entryRva = TextRva,
                         .fileAlignment = TextRaw,
                         .sections = {{TextRva, TextRaw, TextSize, TextSize}},
                         .size = TextRaw + TextSize});
  Put16(image, 0x80 + 4, I386);
  constexpr std::uint8_t NearJump = 0xE9, Int3 = 0xCC;
  Put8(image, TextRaw, NearJump);
  Put32(image, TextRaw + 1, static_cast<std::uint32_t>(gap));
  for (int i = 0; i < gap; ++i) Put8(image, TextRaw + 5 + static_cast<std::size_t>(i), Int3);
  // push ebp; mov ebp, esp; mov eax, 2Ah; mov ecx, 1000h; add eax, ecx; pop ebp; ret
  const Bytes code = {0x55, 0x89, 0xE5, 0xB8, 0x2A, 0x00, 0x00, 0x00, 0xB9,
                      0x00, 0x10, 0x00, 0x00, 0x01, 0xC8, 0x5D, 0xC3};
  const long target = TextRaw + 5 + gap;
  Put(image, static_cast<std::size_t>(target), code);
  return {image, target};
}

struct Family {
  const char* command;
  const char* extension;
  Member (*build)(const TempDir&, int);
};

TEST(JumpTarget, TheRuleFollowsTheOpeningJumpToTheCodeBehindIt) {
  for (const char* tool : {"nasm", "yara"})
    ASSERT_TRUE(OnPath(tool)) << tool << " is not installed";
  for (const Family& family : {Family{"j", ".COM", ShortJumpCom}, Family{"f", ".COM", FarJumpCom},
                               Family{"r", ".EXE", NearJumpPe}}) {
    SCOPED_TRACE(family.command);
    TempDir dir;
    std::vector<std::string> files;
    std::vector<long> targets;
    for (const int gap : Gaps) {
      const Member member = family.build(dir, gap);
      files.push_back(dir / ("P" + std::to_string(gap) + family.extension));
      dir.write("P" + std::to_string(gap) + family.extension, member.bytes);
      targets.push_back(member.target);
    }
    const BinaryResult run = RunCorvelan({"/NOCFG", "/NOPAS", "/OVER", "--yara=" + dir / "r.yar",
                                          "--", files[0], files[1], files[2]},
                                         {.directory = dir.path()});
    ASSERT_EQ(run.exitCode, 0) << run.out;
    const std::string macro = std::string("/MACRO") + family.command;
    EXPECT_NE(run.out.find("The straight line ends in a jump a macro follows: " + macro),
              std::string::npos)
        << run.out;
    EXPECT_TRUE(std::regex_search(run.out, std::regex("The YARA rule follows the jump too: "
                                                      "\\$target, [0-9]+ fixed bytes where " +
                                                      macro + " leads")))
        << run.out;
    const std::string rule = dir.read("r.yar");
    ASSERT_NE(rule.find("$target = {\n"), std::string::npos) << rule;
    ExpectReadableRule(dir / "r.yar", dir.path());

    for (std::size_t i = 0; i < files.size(); ++i) {
      const BinaryResult scan = RunTool({"yara", "-s", dir / "r.yar", files[i]});
      EXPECT_EQ(scan.exitCode, 0) << scan.err;
      std::smatch at;
      ASSERT_TRUE(std::regex_search(scan.out, at, std::regex("0x([0-9a-f]+):\\$target:")))
          << files[i] << " is not matched:\n"
          << scan.out << rule;
      EXPECT_EQ(std::stol(at[1].str(), nullptr, 16), targets[i]) << scan.out;
      EXPECT_NE(scan.out.find(":$sig:"), std::string::npos) << scan.out;
    }
  }
}

}  // namespace
}  // namespace corvelan::testing
