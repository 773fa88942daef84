// The rule of a family checked against more files: leave-one-out over the
// inputs, --scan over a tree (counted as yara -r counts it), and the warnings
// that name a weak rule.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testlib/binary_runner.h"
#include "testlib/messages.h"
#include "testlib/rule_checks.h"

namespace corvelan::testing {
namespace {

// Three programs of one family, one that loads its data from elsewhere
// (the word the loader patches differs), and one of another family.
const char* const Source = R"(
  org 100h
  mov ax, DATA
  mov ds, ax
  mov dx, message
  mov ah, 9
  int 21h
  mov ax, 4C00h
  int 21h
  times 40 db 90h
message: db TAG, '$'
)";

// Runs the tool inside the temporary directory, so the tests can name inputs, rules and scan paths
// relative to it, and the output can be compared with short names such as tree/A.COM.
BinaryOptions In(const TempDir& dir) {
  BinaryOptions options;
  options.directory = dir.path();
  return options;
}

// Rewrites the same source on each call and varies it only through the two defines. The message
// lies behind 17 bytes of code and 40 of padding, at offset 57, so dx is loaded with 0139h
// whatever the tag's length. Any directory in the name must exist already, as nasm makes none. A
// failed assertion here leaves only this helper, and the test goes on.
void Assemble(const TempDir& dir, const std::string& name, const std::string& data,
              const std::string& tag) {
  dir.write("family.asm", Source);
  const BinaryResult built = RunTool({"nasm", "-f", "bin", "-DDATA=" + data, "-DTAG='" + tag + "'",
                                      dir / "family.asm", "-o", dir / name});
  ASSERT_EQ(built.exitCode, 0) << built.err;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(ScanE2E, LeaveOneOutCountsTheFileEachRuleMisses) {
  ASSERT_TRUE(OnPath("nasm")) << "nasm is not installed";
  TempDir dir;
  Assemble(dir, "A.COM", "1234h", "a");
  Assemble(dir, "B.COM", "1234h", "bb");
  Assemble(dir, "C.COM", "1234h", "ccc");
  // 1234h is stored as 34 12 and 5678h as 78 56. A rule made without A, B or C still compares D,
  // so these two bytes vary in it and the file left out matches. Made without D, it holds 34 12 as
  // fixed and misses D: 3 of 4.
  Assemble(dir, "D.COM", "5678h", "d");

  // The rules made without each file share a ruleset with the rule: a rule
  // named as one of them may not change the verdict.
  for (const std::string name : {"", "without_file_4"}) {
    SCOPED_TRACE(name);
    // Each pass writes a rule file of its own, so the second cannot pass on what the first left
    // behind.
    const std::string rules = (name.empty() ? "f" : name) + ".yar";
    std::vector<std::string> args = {"/NOCFG", "/EXT",  "/NOPAS", "--yara=" + rules,
                                     "A.COM",  "B.COM", "C.COM",  "D.COM"};
    if (!name.empty()) args.insert(args.begin(), "--rule-name=" + name);
    const BinaryResult run = RunCorvelan(args, In(dir));
    ASSERT_EQ(run.exitCode, 0) << run.out;
    ExpectReadableRule(dir / rules, dir.path());
    // Only the fourth holds other bytes where the others agree.
    EXPECT_TRUE(Contains(run.out, BulletLine("leave-one-out: 3 of 4 files are matched by the rule "
                                             "made without them, a weak estimate from fewer "
                                             "than 5 files")))
        << run.out;
    // The message gives the missed file by its path in the temporary directory, though the command
    // line says just D.COM.
    EXPECT_TRUE(Contains(run.out, BulletLine("leave-one-out: the rule made without " +
                                             (dir / "D.COM") + " does not match it")))
        << run.out;
  }

  // With two inputs, leaving one out would leave a single file to make a rule from, so no estimate
  // may be printed.
  const BinaryResult two =
      RunCorvelan({"/NOCFG", "/NOPAS", "--yara=g.yar", "A.COM", "B.COM"}, In(dir));
  ASSERT_EQ(two.exitCode, 0) << two.out;
  ExpectReadableRule(dir / "g.yar", dir.path());
  EXPECT_FALSE(Contains(two.out, "leave-one-out")) << two.out;
}

TEST(ScanE2E, ScanOfATreeCountsAsYaraDoesAndNamesTheStrangers) {
  for (const char* tool : {"nasm", "yara"})
    ASSERT_TRUE(OnPath(tool)) << tool << " is not installed";
  TempDir dir;
  Assemble(dir, "A.COM", "1234h", "a");
  Assemble(dir, "B.COM", "1234h", "bb");
  Assemble(dir, "C.COM", "1234h", "ccc");
  const std::string tree = dir / "tree";
  ::mkdir(tree.c_str(), 0755);
  ::mkdir((tree + "/deep").c_str(), 0755);
  // The tree holds five regular files: this one and the copy of A.COM match, while other.com has
  // 99 99 where the rule has 34 12, and the empty file and the text count without matching.
  Assemble(dir, "tree/deep/cousin.com", "1234h", "a cousin");
  Assemble(dir, "tree/other.com", "9999h", "x");
  dir.write("tree/empty", "");
  dir.write("tree/text", "no program here");
  // Same bytes as an input but another path, so it counts among the two strangers. C.COM, scanned
  // under its own name, does not.
  dir.write("tree/A.COM", dir.read("A.COM"));
  // A link leads out of the tree: not followed.
  ASSERT_EQ(::symlink((dir / "B.COM").c_str(), (tree + "/link.com").c_str()), 0);

  const BinaryResult run =
      RunCorvelan({"/NOCFG", "/NOPAS", "--yara=f.yar", "--scan=tree", "--scan=C.COM",
                   "--scan=missing", "A.COM", "B.COM", "C.COM"},
                  In(dir));
  ASSERT_EQ(run.exitCode, 0) << run.out;
  const std::vector<std::string> lines = Lines(run.out);
  const auto at = std::find(lines.begin(), lines.end(), "tree/A.COM");
  ASSERT_NE(at, lines.end()) << run.out;
  std::vector<std::string> tail(at, lines.end());
  // Cuts off whatever follows the seven expected lines. The minimum keeps a shorter tail as it is,
  // where a plain resize would pad it with empty strings.
  tail.resize(std::min<std::size_t>(tail.size(), 7));
  EXPECT_EQ(tail,
            (std::vector<std::string>{
                "tree/A.COM",
                "tree/deep/cousin.com",
                Bullet("2 of 5 files under tree match"),
                "C.COM",
                Bullet("1 of 1 files under C.COM match"),
                Bullet("missing: no such file or directory, not scanned"),
                Bullet("Warning: the rule matches 2 file(s) under the --scan paths that are not "
                       "inputs"),
            }))
      << run.out;

  // yara prints a line for each match. Without -N it would follow link.com to B.COM and give three
  // lines, not the two that --scan counts.
  const BinaryResult yara = RunTool({"yara", "-r", "-N", dir / "f.yar", tree});
  ASSERT_EQ(yara.exitCode, 0) << yara.err;
  EXPECT_EQ(Lines(yara.out).size(), 2u) << yara.out;
}

TEST(ScanE2E, WeakRulesAreNamed) {
  TempDir dir;
  // The two bytes after the six nops differ in all three files, so only the nops stay fixed, which
  // calls for both warnings at once.
  const std::string nops(6, '\x90');
  dir.write("A.COM", nops + "\x01\x02");
  dir.write("B.COM", nops + "\x03\x04");
  dir.write("C.COM", nops + "\x05\x06");
  const BinaryResult run =
      RunCorvelan({"/NOCFG", "/NOPAS", "--yara=f.yar", "A.COM", "B.COM", "C.COM"}, In(dir));
  ASSERT_EQ(run.exitCode, 0) << run.out;
  ExpectReadableRule(dir / "f.yar", dir.path());
  EXPECT_TRUE(Contains(run.out, BulletLine("Warning: the signature has only 6 fixed bytes, it may "
                                           "match files of other families")))
      << run.out;
  EXPECT_TRUE(Contains(run.out, BulletLine("Warning: every fixed byte of the signature is 90h, a "
                                           "value common in any file")))
      << run.out;

  // Nine leading bytes agree and one of them is 91h, so the signature is neither as short nor as
  // uniform as the one above.
  dir.write("D.COM", "\x90\x91\x90\x90\x90\x90\x90\x90\x90\x01");
  dir.write("E.COM", "\x90\x91\x90\x90\x90\x90\x90\x90\x90\x02");
  const BinaryResult strong =
      RunCorvelan({"/NOCFG", "/NOPAS", "--yara=g.yar", "D.COM", "E.COM"}, In(dir));
  ASSERT_EQ(strong.exitCode, 0) << strong.out;
  ExpectReadableRule(dir / "g.yar", dir.path());
  EXPECT_FALSE(Contains(strong.out, "Warning:")) << strong.out;
}

TEST(ScanE2E, ScanWithoutAYaraRuleIsRefused) {
  TempDir dir;
  dir.write("A.COM", "\x90\x90\x90\x90");
  const BinaryResult run = RunCorvelan({"/NOCFG", "--scan=.", "A.COM"}, In(dir));
  EXPECT_EQ(run.exitCode, 149);
  // Compares the whole output, so the refusal must be all that the run prints.
  EXPECT_EQ(run.out, Fatal("Option --scan needs --yara=FILE: the files are scanned with the YARA "
                           "rule"));
}

}  // namespace
}  // namespace corvelan::testing
