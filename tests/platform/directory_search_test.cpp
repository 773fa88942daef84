/*
 * Checks the steps of a DOS wildcard search: splitting the mask from its directory, matching one
 * name against it, and listing the files that match. The first two work on text alone, while the
 * listing runs on a fake platform and gives full host paths.
 */
#include "platform/directory_search.h"

#include <gtest/gtest.h>

#include "testlib/fake_platform.h"

namespace corvelan {
namespace {

TEST(DirectorySearch, MasksMatchBaseAndExtensionSeparately) {
  // A name is split at its last dot, so "my.app.exe" has the base "my.app". A mask without a dot
  // asks for an empty extension: "*" takes "a" but not "a.com". Letters after a star still count,
  // as "*B*" needs a b.
  const struct {
    const char* mask;
    const char* name;
    bool matches;
  } cases[] = {
      {"*.*", "a", true},
      {"*.*", "a.com", true},
      {"TEST.*", "test", true},
      {"TEST.*", "Test.Exe", true},
      {"TEST.*", "testx.com", false},
      {"*.EXE", "my.app.exe", true},
      {"*", "a", true},
      {"*", "a.com", false},
      {"A?.COM", "ab.com", true},
      {"A?.COM", "a.com", false},
      {"A?.COM", "abc.com", false},
      {"*B*.C*", "xxbyy.cpp", true},
      {"*B*.C*", "xxyy.cpp", false},
      {"A.", "a", true},
      {"??", "abc", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MatchesDosMask(c.mask, c.name), c.matches) << c.mask << " " << c.name;
  }
}

TEST(DirectorySearch, DirectoryPartEndsAtTheLastSeparator) {
  EXPECT_EQ(MaskNameStart("A*.COM"), 0u);
  EXPECT_EQ(MaskNameStart("C:A*.COM"), 2u);
  // The result is the index of the first character after the last separator: two dots, a
  // backslash, SUB and a backslash make 7.
  EXPECT_EQ(MaskNameStart("..\\SUB\\A*"), 7u);
  EXPECT_EQ(MaskNameStart("/tmp/x/a*"), 7u);
}

TEST(DirectorySearch, OnlyRegularVisibleFilesInByteOrder) {
  testing::FakePlatform fake;
  fake.addFile("/work/Sub/b.com", "x");
  fake.addFile("/work/Sub/A.COM", "x");
  fake.addFile("/work/Sub/.hidden.com", "x");
  fake.addDirectory("/work/Sub/dir.com");
  fake.addFile("/work/Sub/a.exe", "x");
  // The hidden file and the directory both fit *.COM by name and are left out by kind. Byte order
  // puts A (41h) before b (62h).
  EXPECT_EQ(FindMatchingFiles(fake, "SUB\\*.COM"),
            (std::vector<std::string>{"/work/Sub/A.COM", "/work/Sub/b.com"}));
  EXPECT_EQ(FindMatchingFiles(fake, "C:\\WORK\\SUB\\A.*"),
            (std::vector<std::string>{"/work/Sub/A.COM", "/work/Sub/a.exe"}));
  EXPECT_TRUE(FindMatchingFiles(fake, "NOWHERE\\*.*").empty());
}

}  // namespace
}  // namespace corvelan
