/*
 * Turns the file masks of a command line into opened file slots and checks which files are chosen,
 * what is printed and how the search ends. Masks are taken in order and fill the slots from 1
 * upward; FileCount and OpenedCount agree unless an open fails. Ten slots are the limit, and
 * matches beyond it are just counted. A wildcard may match nothing, but a plain name that cannot
 * be opened halts the run if a slot was still free for it.
 */
#include "exe/file_set.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/console.h"
#include "testlib/messages.h"
#include "testlib/test_run.h"

namespace corvelan {
namespace {

using testing::Bullet;
using testing::HaltCodeOf;
using testing::TestRun;

std::vector<std::string> Names(Run& run) {
  std::vector<std::string> names;
  for (int k = 1; k <= run.FileCount; ++k) names.push_back(run.Slot(k).File.Name);
  return names;
}

TEST(FileSet, MasksChooseTheirFiles) {
  // A name without an extension stands for that name with any extension or none. Case is ignored,
  // a backslash separates directories, and wildcards pass over names that begin with a dot. The
  // same file given twice takes two slots.
  const struct {
    std::vector<std::string> masks;
    std::vector<std::string> opened;
  } cases[] = {
      {{"test.exe"}, {"/work/TEST.EXE"}},
      {{"test"}, {"/work/TEST", "/work/TEST.COM", "/work/TEST.EXE"}},
      {{"*"}, {"/work/TEST", "/work/TEST.COM", "/work/TEST.EXE", "/work/a.com", "/work/other.exe"}},
      {{"*.e?e"}, {"/work/TEST.EXE", "/work/other.exe"}},
      {{"..\\top"}, {"/top"}},
      {{"a.com", "A.COM"}, {"/work/a.com", "/work/a.com"}},
      {{"SUB\\a.com"}, {"/work/sub/A.COM"}},
      {{"*.zip"}, {}},
  };
  for (const auto& c : cases) {
    TestRun t(c.masks);
    for (const char* path : {"/work/TEST", "/work/TEST.COM", "/work/TEST.EXE", "/work/other.exe",
                             "/work/.hidden.exe", "/top", "/work/sub/A.COM", "/work/a.com"}) {
      t.fake.addFile(path, "x");
    }
    // This name fits both "*" and "*.e?e", so it shows that a wildcard skips directories.
    t.fake.addDirectory("/work/TESTDIR.EXE");
    BuildFileSet(t.run, t.run, (t.run).Params.Masks());
    EXPECT_EQ(Names(t.run), c.opened) << c.masks[0];
    EXPECT_EQ(t.run.OpenedCount, t.run.FileCount);
  }
}

TEST(FileSet, WildcardMasksAreReportedInUpperCaseUnderExt) {
  TestRun t({"test", "b.COM"});
  t.fake.addFile("/work/test.com", "x");
  t.fake.addFile("/work/b.com", "x");
  t.run.ExtendedOutput = true;
  BuildFileSet(t.run, t.run, (t.run).Params.Masks());
  EXPECT_EQ(t.lines(),
            (std::vector<std::string>{Bullet("Scanning for \"TEST.*\""),
                                      Bullet("Opened file \"/work/test.com\""), Bullet(RuleLine()),
                                      Bullet("Opened file \"/work/b.com\"")}));
}

TEST(FileSet, TenFilesAtMostAndOneBulletForTheRest) {
  struct Case {
    const char* name;
    std::vector<std::string> masks;
    std::string leftOut;  // the bullet, empty when there is none
  };
  // Twelve .com files exist, a to l. "*.com" fills the ten slots and leaves k and l, b.com adds 1
  // and "?.com" adds 12, which makes 15: a file is counted again for each later mask that matches
  // it.
  const Case cases[] = {
      // A plain name that exists counts once it no longer fits; a missing one
      // is no match and, never opened, no error either.
      {"rest of a mask and later masks",
       {"*.com", "missing.exe", "b.com", "?.com"},
       "Only 10 files are compared: 15 more matched, the first of them /work/k.com"},
      {"exactly ten",
       {"a.com", "b.com", "c.com", "d.com", "e.com", "f.com", "g.com", "h.com", "i.com", "x.exe",
        "missing.exe"},
       ""},
      {"fewer", {"a.com", "*.exe"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestRun t(c.masks);
    for (char ch = 'a'; ch < 'a' + 12; ++ch) {
      t.fake.addFile(std::string("/work/") + ch + ".com", "x");
    }
    t.fake.addFile("/work/x.exe", "x");
    BuildFileSet(t.run, t.run, t.run.Params.Masks());
    const std::vector<std::string> lines = t.lines();
    EXPECT_EQ(t.run.OpenedCount, t.run.FileCount);
    // Files counted past the tenth leave no handle open.
    EXPECT_EQ(t.fake.openHandles(), t.run.FileCount);
    if (c.leftOut.empty()) {
      EXPECT_EQ(static_cast<int>(lines.size()), t.run.FileCount);
    } else {
      EXPECT_EQ(t.run.FileCount, 10);
      EXPECT_EQ(t.run.Slot(10).File.Name, "/work/j.com");
      ASSERT_EQ(lines.size(), 11u);
      EXPECT_EQ(lines.back(), Bullet(c.leftOut));
    }
  }
}

TEST(FileSet, MasksBeyondTheTenAreSearchedWithoutScanningLines) {
  TestRun t({"*.com", "*.exe"});
  for (char ch = 'a'; ch < 'a' + 10; ++ch) t.fake.addFile(std::string("/work/") + ch + ".com", "x");
  t.fake.addFile("/work/x.exe", "x");
  t.run.ExtendedOutput = true;
  BuildFileSet(t.run, t.run, t.run.Params.Masks());
  const std::vector<std::string> lines = t.lines();
  // One scanning line, ten opened files, the rule line and the closing bullet: "*.EXE" is searched
  // but not announced.
  ASSERT_EQ(lines.size(), 13u);
  EXPECT_EQ(lines[0], Bullet("Scanning for \"*.COM\""));
  EXPECT_EQ(lines[11], Bullet(RuleLine()));
  EXPECT_EQ(lines[12],
            Bullet("Only 10 files are compared: 1 more matched, the first of them /work/x.exe"));
}

TEST(FileSet, MissingPlainNameEndsTheRunWithItsPath) {
  TestRun t({"a.com", "Missing.Com", "b.com"});
  t.fake.addFile("/work/a.com", "x");
  t.fake.addFile("/work/b.com", "x");
  EXPECT_EQ(HaltCodeOf([&] { BuildFileSet(t.run, t.run, (t.run).Params.Masks()); }), 2);
  // The missing file has already been counted when its open fails, so FileCount runs ahead of
  // OpenedCount, and b.com is never reached.
  EXPECT_EQ(t.run.FileCount, 2);
  EXPECT_EQ(t.run.OpenedCount, 1);
  EXPECT_EQ(t.lines(), (std::vector<std::string>{Bullet("Opened file \"/work/a.com\""),
                                                 "IO error: File not found - /work/Missing.Com"}));
}

TEST(FileSet, DirectoryGivenAsPlainNameIsRefused) {
  TestRun t({"dir.com"});
  t.fake.addDirectory("/work/dir.com");
  // The name exists but is a directory, so the code is 5, access denied, rather than the 2 of a
  // missing file.
  EXPECT_EQ(HaltCodeOf([&] { BuildFileSet(t.run, t.run, (t.run).Params.Masks()); }), 5);
  EXPECT_EQ(t.out(), "IO error: File access denied - /work/dir.com\r\n");
}

}  // namespace
}  // namespace corvelan
