/*
 * Walks fake directory trees with FileTree and compares the files it gives, in order, with those
 * expected. next hands out one path at a time until it gives none, and what could not be listed is
 * kept apart in unlisted.
 */
#include "platform/file_tree.h"

#include <gtest/gtest.h>

#include "testlib/fake_platform.h"

namespace corvelan::testing {
namespace {

// Uses the tree up. The tests read unlisted only after this, when the whole walk is done.
std::vector<std::string> Walk(FileTree& tree) {
  std::vector<std::string> files;
  while (auto file = tree.next()) files.push_back(*file);
  return files;
}

TEST(FileTree, RegularFilesDepthFirstWithoutLinksOrUnlistedDirectories) {
  FakePlatform platform;
  platform.addFile("/t/b/deep/x", "x");
  platform.addFile("/t/b/y", "y");
  platform.addFile("/t/a", "a");
  platform.addFile("/t/c", "c");
  platform.addDirectory("/t/b/empty");
  platform.addLink("/t/b/link");
  platform.addFile("/t/locked/hidden", "h");
  platform.failList("/t/locked");

  FileTree tree(platform, "/t");
  EXPECT_TRUE(tree.rootFound());
  // Entries come in name order and a directory is entered at its own place, so the files of b
  // stand between a and c, with deep before y.
  EXPECT_EQ(Walk(tree), (std::vector<std::string>{"/t/a", "/t/b/deep/x", "/t/b/y", "/t/c"}));
  // A listing that fails is noted by its path and does not fail the walk.
  EXPECT_EQ(tree.unlisted(), std::vector<std::string>{"/t/locked"});
}

TEST(FileTree, RootThatIsAFileOrMissing) {
  FakePlatform platform;
  platform.addFile("/t/one", "1");
  FileTree file(platform, "/t/one");
  EXPECT_EQ(Walk(file), std::vector<std::string>{"/t/one"});

  FileTree missing(platform, "/t/none");
  EXPECT_FALSE(missing.rootFound());
  EXPECT_TRUE(Walk(missing).empty());
  // A missing root shows in rootFound alone; it does not count as a directory that could not be
  // listed.
  EXPECT_TRUE(missing.unlisted().empty());
}

}  // namespace
}  // namespace corvelan::testing
