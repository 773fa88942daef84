/*
 * Checks the lines and totals ScanTrees gives for paths searched with a YARA rule. The file helper
 * puts the same bytes on disk and in the fake platform, so walk and scan agree on a path unless a
 * test adds it to the fake alone. Each test gets its own directory, run and compiled rule.
 */
#include "rules/tree_scan.h"

#include <gtest/gtest.h>

#include "testlib/binary_runner.h"
#include "testlib/messages.h"
#include "testlib/test_run.h"

namespace corvelan::testing {
namespace {

// The walk sees the fake platform's tree; libyara reads the real files at the
// same paths, so a path only the fake knows is one libyara cannot open.
class TreeScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(YaraAvailable()) << "this build has no libyara";
    std::string error;
    // The four bytes spell MARK and may stand anywhere in a file. If an assertion here fails, the
    // test body does not run, so the bodies can use *rules unchecked.
    rules = YaraRules::Compile("rule r { strings: $sig = { 4D 41 52 4B } condition: $sig }", error);
    ASSERT_NE(rules, nullptr) << error;
  }
  void file(const std::string& name, const std::string& bytes) {
    dir.write(name, bytes);
    t.fake.addFile(dir / name, bytes);
  }
  std::string root() const { return dir.path(); }

  TempDir dir;
  TestRun t;
  std::unique_ptr<YaraRules> rules;
};

TEST_F(TreeScanTest, MatchingFilesInWalkOrderThenOneSummaryPerPath) {
  file("a.bin", "xxMARKxx");
  file("b.bin", "nothing");
  file("input.exe", "MARK");
  ::mkdir((dir / "sub").c_str(), 0755);
  file("sub/c.bin", "MARK");
  t.fake.addLink(dir / "sub/link");
  t.fake.addFile(dir / "sub/gone", "MARK");  // not on disk: cannot be scanned
  t.fake.addDirectory(dir / "locked");
  t.fake.failList(dir / "locked");
  t.run.ExtendedOutput = true;

  const TreeScanTotals totals =
      ScanTrees(t.run, *rules, {root(), dir / "missing", dir / "sub/c.bin"}, {dir / "input.exe"});
  EXPECT_EQ(t.lines(), (std::vector<std::string>{
                           dir / "a.bin",
                           dir / "input.exe",
                           dir / "sub/c.bin",
                           Bullet(dir / "sub/gone: could not open the file"),
                           Bullet(dir / "locked: the directory could not be read"),
                           Bullet("3 of 5 files under " + root() + " match (2 could not be read)"),
                           Bullet(dir / "missing: no such file or directory, not scanned"),
                           dir / "sub/c.bin",
                           Bullet("1 of 1 files under " + (dir / "sub/c.bin") + " match"),
                       }));
  // The root holds five files, as the link and the locked directory are not counted. Naming
  // sub/c.bin as a path of its own scans it again: 5 + 1 files, 3 + 1 matches.
  EXPECT_EQ(totals.Files, 6u);
  EXPECT_EQ(totals.Matches, 4u);
  // sub/gone and locked count here; the missing path does not.
  EXPECT_EQ(totals.Unreadable, 2u);
  // input.exe matches but is left out because the last argument names it. sub/c.bin stands once
  // for each path that reached it.
  EXPECT_EQ(totals.Strangers,
            (std::vector<std::string>{dir / "a.bin", dir / "sub/c.bin", dir / "sub/c.bin"}));
}

// More files than the workers take at once: the order stays the walk's
// however the scans finish.
TEST_F(TreeScanTest, ManyFilesKeepTheirOrder) {
  std::vector<std::string> expected;
  for (int i = 0; i < 1000; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%04d", i);
    // Multiples of 7 from 0 to 994 match, 143 files in all.
    const bool match = i % 7 == 0;
    file(name, std::string(i * 37 % 5000, 'z') + (match ? "MARK" : "MARC"));
    if (match) expected.push_back(dir / name);
  }
  ScanTrees(t.run, *rules, {root()}, {});
  expected.push_back(
      Bullet(std::to_string(expected.size()) + " of 1,000 files under " + root() + " match"));
  EXPECT_EQ(t.lines(), expected);
}

}  // namespace
}  // namespace corvelan::testing
