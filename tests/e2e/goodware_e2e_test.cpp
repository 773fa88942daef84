// The rules of a family checked against programs of other families built by
// the same real toolchain (--goodware), counted as yara and clamscan count.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testlib/binary_runner.h"
#include "testlib/messages.h"
#include "testlib/mingw_programs.h"
#include "testlib/rule_checks.h"

namespace corvelan::testing {
namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Lines of a scanner's output that report a match.
std::size_t Found(const std::string& out, const std::string& marker) {
  // Lines are counted, not occurrences, so a line that holds the marker twice adds one.
  std::size_t count = 0;
  for (const std::string& line : Lines(out)) count += Contains(line, marker) ? 1 : 0;
  return count;
}

// The parameter is the toolchain name handed to BuildMingwPrograms: "i686" or "x86_64".
class MingwGoodwareE2E : public ::testing::TestWithParam<std::string> {};

TEST_P(MingwGoodwareE2E, EntryRuleOfAMingwFamilyMatchesEveryProgramOfItsCompiler) {
  // A missing tool fails the test instead of skipping it. The last one is needed to make the
  // goodware digest again without the program's help.
  for (const char* tool : {"yara", "clamscan", "xxh128sum"})
    ASSERT_TRUE(OnPath(tool)) << tool << " is not installed";
  TempDir dir;
  const MingwPrograms programs = BuildMingwPrograms(dir, GetParam());
  ASSERT_EQ(programs.error, "");
  // A link into the family and a list that names one more file: the walk
  // follows no link, the list adds its file.
  ASSERT_EQ(::symlink(programs.family[3].c_str(), (programs.goodware + "/link.exe").c_str()), 0);
  // This file lies outside goodware/, so only the list leads to it. As it is no program, it is
  // also the one file of the 21 that the rules miss.
  dir.write("extra.txt", "not a program");
  dir.write("list", dir / "extra.txt" + "\n");

  BinaryOptions options;
  // The run works in the temporary directory, so f.yar, goodware and @list are relative to it, and
  // the matches are reported with relative names.
  options.directory = dir.path();
  // --goodware is given twice and the two add up: 20 programs from the directory and one file from
  // the list make 21. The fourth family program, the target of the link, is not among the inputs.
  const BinaryResult run = RunCorvelan(
      {"/NOCFG", "/NOPAS", "/EXT", "--yara=f.yar", "--clamav=f.ndb", "--goodware=goodware",
       "--goodware=@list", "--", programs.family[0], programs.family[1], programs.family[2]},
      options);
  // Matching goodware brings a warning, not a failure: the exit code stays 0 and the rule is still
  // written.
  ASSERT_EQ(run.exitCode, 0) << run.out;
  ExpectReadableRule(dir / "f.yar", programs.familyDirectory);

  // yara's -N leaves symbolic links alone, so link.exe does not raise its count to 21.
  const BinaryResult yara = RunTool({"yara", "-N", "-r", dir / "f.yar", programs.goodware});
  const BinaryResult clamscan =
      RunTool({"clamscan", "--no-summary", "-r", "-d", dir / "f.ndb", programs.goodware});
  // yara prints one line for each match of a rule and f.yar is expected to hold a single one, so
  // the lines are the matched files. clamscan also lists files without a match, hence the marker
  // in the next check.
  EXPECT_EQ(Lines(yara.out).size(), 20u) << yara.out;
  EXPECT_EQ(Found(clamscan.out, " FOUND"), 20u) << clamscan.out;
  // With 20 hits in 21 files the upper bound is about 99.8 %, as 0.998 to the power of 21 is still
  // near 0.95; rounded, it reads 100 %.
  EXPECT_TRUE(Contains(run.out, BulletLine("YARA rule matches 20 of 21 goodware files, "
                                           "false-positive rate up to 100 % at 95 % confidence")))
      << run.out;
  EXPECT_TRUE(Contains(run.out, BulletLine("ClamAV signature matches 20 of 21 goodware files, "
                                           "false-positive rate up to 100 % at 95 % confidence")))
      << run.out;
  EXPECT_TRUE(Contains(run.out, BulletLine("goodware: goodware/g17.exe matches the YARA rule")))
      << run.out;
  // A followed link would be a family program and match, giving 21 of 22.
  EXPECT_FALSE(Contains(run.out, "link.exe")) << run.out;
  EXPECT_TRUE(
      Contains(run.out, BulletLine("Warning: the rules match 20 goodware file(s), they are not "
                                   "fit to ship: the start likely lies in code that unrelated "
                                   "programs share (such as a compiler's start-up code); "
                                   "--search looks for a start past it")))
      << run.out;
  // The rule carries the counts, and which files they were, as any reader
  // can make the digest again: the sorted XXH3-128s of the files scanned
  // (links left out, as find -type f leaves them).
  const BinaryResult extra = RunTool({"yara", "-N", dir / "f.yar", dir / "extra.txt"});
  // The expected count comes from yara itself: 20 lines for the tree and none for extra.txt. Only
  // the total of 21 is fixed here.
  const std::size_t yaraHits = Lines(yara.out).size() + Lines(extra.out).size();
  EXPECT_TRUE(Contains(dir.read("f.yar"),
                       "        goodware = \"" + std::to_string(yaraHits) + " of 21\"\n"))
      << dir.read("f.yar");
  // The first cut keeps the 32 hex digits of each hash and drops the file name. Sorting then makes
  // the digest independent of the order in which the files were walked. It runs in the same
  // directory because its paths are relative.
  const BinaryResult hashes = RunTool(
      {"sh", "-c",
       "{ find goodware -type f -exec xxh128sum {} +; xxh128sum extra.txt; } | cut -c1-32 | "
       "sort | xxh128sum | cut -c1-32",
       "sh"},
      options);
  ASSERT_EQ(hashes.exitCode, 0) << hashes.err;
  EXPECT_TRUE(Contains(dir.read("f.yar"),
                       "        goodware_set = \"xxh128:" + hashes.out.substr(0, 32) + "\"\n"))
      << dir.read("f.yar") << hashes.out;
  // Three inputs give three rounds, each with one file held back; that is below 5, hence the
  // wording about a weak estimate.
  EXPECT_TRUE(Contains(run.out, BulletLine("leave-one-out: 3 of 3 files are matched by the rule "
                                           "made without them, a weak estimate from fewer than 5 "
                                           "files; goodware 20 of 21, false-positive rate up to "
                                           "100 % at 95 % confidence")))
      << run.out;
}

INSTANTIATE_TEST_SUITE_P(Toolchains, MingwGoodwareE2E, ::testing::Values("i686", "x86_64"));

TEST(GoodwareE2E, ProgramsOfAnotherToolchainAreNotMatched) {
  TempDir dir;
  const MingwPrograms family = BuildMingwPrograms(dir, "x86_64");
  ASSERT_EQ(family.error, "");
  TempDir other;
  // The other toolchain's programs get a directory of their own, so the two builds cannot mix, and
  // --goodware is given its path instead of a relative name.
  const MingwPrograms goodware = BuildMingwPrograms(other, "i686");
  ASSERT_EQ(goodware.error, "");
  BinaryOptions options;
  options.directory = dir.path();
  const BinaryResult run =
      RunCorvelan({"/NOCFG", "/NOPAS", "--yara=f.yar", "--goodware=" + goodware.goodware, "--",
                   family.family[0], family.family[1]},
                  options);
  ASSERT_EQ(run.exitCode, 0) << run.out;
  ExpectReadableRule(dir / "f.yar", family.familyDirectory);
  // No hit in 20 files still leaves a bound above zero; 15 % agrees with the rule of three, 3 /
  // 20.
  EXPECT_TRUE(Contains(run.out, BulletLine("YARA rule matches 0 of 20 goodware files, "
                                           "false-positive rate up to 15 % at 95 % confidence")))
      << run.out;
  EXPECT_FALSE(Contains(run.out, "Warning")) << run.out;
}

TEST(GoodwareE2E, RefusedWithoutARuleOrWithAListThatCannotBeRead) {
  TempDir dir;
  dir.write("A.COM", "\xB8\x00\x4C\xCD\x21\x90\x90\x90");
  dir.write("B.COM", "\xB8\x01\x4C\xCD\x21\x90\x90\x90");
  BinaryOptions options;
  options.directory = dir.path();
  // The whole output is compared. This run has no /NOHEAD, so the refusal must also come before
  // the banner.
  const BinaryResult bare = RunCorvelan({"/NOCFG", "--goodware=.", "A.COM", "B.COM"}, options);
  EXPECT_EQ(bare.exitCode, 149);
  EXPECT_EQ(bare.out, Fatal("Option --goodware needs --yara=FILE or --clamav=FILE: the files are "
                            "scanned with the rules"));
  const BinaryResult list = RunCorvelan(
      {"/NOCFG", "/NOPAS", "--yara=f.yar", "--goodware=@missing", "A.COM", "B.COM"}, options);
  // A list that cannot be opened ends with 2, as a missing input file does, while a refused option
  // ends with 149. No rule file may be left behind.
  EXPECT_EQ(list.exitCode, 2) << list.out;
  EXPECT_FALSE(dir.exists("f.yar")) << list.out;
  // Empty lists name nothing to check the rule against: no silent run without the check.
  dir.write("empty.txt", "");
  // One blank line ends in CR LF and one in LF alone; neither may pass for a path.
  dir.write("blank.txt", "\r\n\n");
  const BinaryResult empty =
      RunCorvelan({"/NOCFG", "/NOPAS", "--yara=f.yar", "--goodware=@empty.txt",
                   "--goodware=@blank.txt", "A.COM", "B.COM"},
                  options);
  EXPECT_EQ(empty.exitCode, 149) << empty.out;
  // The message is searched for, not compared with the whole output as in the first case, so other
  // lines may stand before it.
  EXPECT_NE(empty.out.find(Fatal("Option --goodware names no file: its lists hold no path")),
            std::string::npos)
      << empty.out;
  EXPECT_FALSE(dir.exists("f.yar")) << empty.out;
}

}  // namespace
}  // namespace corvelan::testing
