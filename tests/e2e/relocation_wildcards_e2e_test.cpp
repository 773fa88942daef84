// Families where the loader patches bytes at the entry: three samples agree
// on those bytes only because they were built alike, and a fourth, whose data
// lies elsewhere or which is linked at another base, differs exactly there.
// The rules made from the three must find the fourth, in yara and clamscan,
// unless --keep-relocated keeps the patched bytes fixed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testlib/binary_runner.h"
#include "testlib/rule_checks.h"

namespace corvelan::testing {
namespace {

// A DOS EXE whose start-up code loads its data segment (a relocated word);
// GAP moves the data, TAG is a difference far from the entry.
const char* const DosSource = R"(
header:
  db 'MZ'
  dw (file_end - header) % 512
  dw (file_end - header + 511) / 512
  dw 1                              ; relocations
  dw (header_end - header) / 16
  dw 0, 0xFFFF, 0, 0x100, 0, 0, 0
  dw reloc_table - header, 0
reloc_table:
  dw data_seg_word - image, 0
  align 16, db 0
header_end:
image:
  mov ax, (data - image) / 16
data_seg_word equ $ - 2
  mov ds, ax
  mov dx, message - data
  mov ah, 9
  int 21h
  mov ax, 4C00h
  int 21h
  times 100 db 90h
  times GAP db 0
  align 16, db 0
data:
message: db 'family ', TAG, '$'
file_end:
)";

struct Family {
  std::vector<std::string> samples;  // the three the rules are made from
  std::string fourth;
};

Family DosFamily(const TempDir& dir) {
  dir.write("family.asm", DosSource);
  const auto build = [&](const std::string& name, int gap, const std::string& tag) {
    const BinaryResult built =
        RunTool({"nasm", "-f", "bin", "-DGAP=" + std::to_string(gap), "-DTAG='" + tag + "'",
                 dir / "family.asm", "-o", dir / name});
    EXPECT_EQ(built.exitCode, 0) << built.err;
    return name;
  };
  return {{build("A.EXE", 0, "a"), build("B.EXE", 0, "bb"), build("C.EXE", 0, "ccc")},
          build("D.EXE", 64, "d")};
}

// 32-bit programs: the start-up code holds absolute addresses.
Family MingwFamily(const TempDir& dir) {
  const auto build = [&](const std::string& name, const std::string& base) {
    dir.write(name + ".c",
              "#include <stdio.h>\nint main(void) { puts(\"" + name + "\"); return 0; }\n");
    std::vector<std::string> argv = {"i686-w64-mingw32-gcc", "-O1", dir / (name + ".c"), "-o",
                                     dir / (name + ".exe")};
    if (!base.empty()) argv.push_back("-Wl,--image-base=" + base);
    const BinaryResult built = RunTool(argv);
    EXPECT_EQ(built.exitCode, 0) << built.err;
    return name + ".exe";
  };
  return {{build("one", ""), build("two", ""), build("three", "")}, build("four", "0x10000000")};
}

struct Rules {
  BinaryResult run;
  bool yaraFinds = false;
  bool clamscanFinds = false;
};

Rules MakeRulesAndScanTheFourth(const TempDir& dir, const Family& family, bool keepRelocated) {
  const std::string tag = keepRelocated ? "kept" : "open";
  std::vector<std::string> args = {"/NOCFG", "/OVER", "/NAME" + dir / (tag + ".inc"),
                                   "--yara=" + dir / (tag + ".yar"),
                                   "--clamav=" + dir / (tag + ".ndb")};
  if (keepRelocated) args.push_back("--keep-relocated");
  args.push_back("--");
  args.insert(args.end(), family.samples.begin(), family.samples.end());
  BinaryOptions options;
  options.directory = dir.path();
  Rules rules{RunCorvelan(args, options)};
  ExpectReadableRule(dir / (tag + ".yar"), dir.path());
  const BinaryResult yara = RunTool({"yara", dir / (tag + ".yar"), dir / family.fourth});
  EXPECT_EQ(yara.exitCode, 0) << yara.err;
  rules.yaraFinds = yara.out.find(family.fourth) != std::string::npos;
  const BinaryResult clam =
      RunTool({"clamscan", "--no-summary", "-d", dir / (tag + ".ndb"), dir / family.fourth});
  rules.clamscanFinds = clam.out.find(" FOUND") != std::string::npos;
  EXPECT_EQ(clam.exitCode, rules.clamscanFinds ? 1 : 0) << clam.out << clam.err;
  return rules;
}

void ExpectTheFourthFoundOnlyWithWildcards(const TempDir& dir, const Family& family,
                                           const std::string& wildcardLine) {
  const Rules open = MakeRulesAndScanTheFourth(dir, family, false);
  ASSERT_EQ(open.run.exitCode, 0) << open.run.out;
  EXPECT_TRUE(open.yaraFinds) << dir.read("open.yar");
  EXPECT_TRUE(open.clamscanFinds) << dir.read("open.ndb");
  EXPECT_NE(dir.read("open.yar").find(wildcardLine), std::string::npos) << dir.read("open.yar");

  const Rules kept = MakeRulesAndScanTheFourth(dir, family, true);
  ASSERT_EQ(kept.run.exitCode, 0) << kept.run.out;
  EXPECT_FALSE(kept.yaraFinds) << dir.read("kept.yar");
  EXPECT_FALSE(kept.clamscanFinds) << dir.read("kept.ndb");
  EXPECT_NE(dir.read("kept.yar").find("the bytes the loader patches kept as they are"),
            std::string::npos)
      << dir.read("kept.yar");
}

TEST(RelocationWildcards, DosFamilyWithItsDataSegmentElsewhere) {
  for (const char* tool : {"nasm", "yara", "clamscan"}) {
    ASSERT_TRUE(OnPath(tool)) << tool << " is not installed";
  }
  TempDir dir;
  ExpectTheFourthFoundOnlyWithWildcards(dir, DosFamily(dir),
                                        "2 position(s) the loader patches are wildcards");
}

TEST(RelocationWildcards, MingwFamilyLinkedAtAnotherBase) {
  for (const char* tool : {"i686-w64-mingw32-gcc", "yara", "clamscan"}) {
    ASSERT_TRUE(OnPath(tool)) << tool << " is not installed";
  }
  TempDir dir;
  ExpectTheFourthFoundOnlyWithWildcards(dir, MingwFamily(dir),
                                        "position(s) the loader patches are wildcards");
}

}  // namespace
}  // namespace corvelan::testing
