/*
 * Drives StagedFile through its life on a fake platform and compares what stands under the target
 * name with what stands under the temporary one. Bytes given to write collect in a temporary file
 * in the target's directory, and only commit moves them onto the target. The order is open, write,
 * then commit or discard; finish may come before commit when the bytes must be readable first.
 * Each test builds its own FakePlatform, so no files or handles carry over.
 */
#include "outputs/staged_file.h"

#include <gtest/gtest.h>

#include <string>

#include "testlib/fake_platform.h"

namespace corvelan {
namespace {

using testing::FakePlatform;
using testing::StagedPath;

const std::string Target = "/work/sig.yar";

// Returns the code of the write unchanged, so a caller can test it. An empty text makes a write of
// zero bytes, which still reports an earlier failure.
int WriteText(StagedFile& file, const std::string& text) {
  return file.write(text.data(), text.size());
}

TEST(StagedFile, TheNameHoldsTheOldFileUntilTheNewOneIsWholeAndCommitted) {
  FakePlatform fake;
  fake.addFile(Target, "old");
  StagedFile file;
  ASSERT_EQ(file.open(fake, Target, true), io::Ok);
  WriteText(file, "new ");
  WriteText(file, "rule");
  ASSERT_EQ(file.finish(), io::Ok);
  // A checker reads the finished bytes under the temporary name.
  EXPECT_EQ(file.checkPath(), StagedPath(Target));
  EXPECT_EQ(fake.fileText(file.checkPath()), "new rule");
  EXPECT_EQ(fake.fileText(Target), "old");
  // finish has closed the handle while the file is still pending, so a reader can open the
  // temporary name before the commit.
  EXPECT_EQ(fake.openHandles(), 0);
  ASSERT_EQ(file.commit(), io::Ok);
  EXPECT_EQ(fake.fileText(Target), "new rule");
  EXPECT_FALSE(fake.exists(StagedPath(Target)));
  EXPECT_FALSE(file.pending());
}

TEST(StagedFile, EveryEndingButTheCommitLeavesTheOldFileAndNoTemporaryOne) {
  const struct {
    const char* what;
    bool failWrite;
    bool replace;
    bool takenMeanwhile;  // another run puts a file under the name before the commit
    bool commit;
    // Compared only in the rows that commit; discard gives no code to compare.
    int code;
    std::string left;
  } cases[] = {
      {"discarded while open", false, true, false, false, io::Ok, "old"},
      {"a write that failed", true, true, false, true, io::DiskWriteError, "old"},
      {"a name taken meanwhile, no replacing", false, false, true, true, io::AccessDenied,
       "theirs"},
      {"a name taken meanwhile, replacing", false, true, true, true, io::Ok, "mine"},
      {"committed", false, true, false, true, io::Ok, "mine"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform fake;
    // With no replacing, the name must be free at open and be taken only later, so that the
    // refusal comes from commit and not from open.
    if (c.replace) fake.addFile(Target, "old");
    // The failure is set on the temporary name and lets open succeed; it shows first in write and
    // again as the code of commit.
    if (c.failWrite) fake.failWrite(StagedPath(Target), io::DiskWriteError);
    StagedFile file;
    ASSERT_EQ(file.open(fake, Target, c.replace), io::Ok);
    EXPECT_EQ(WriteText(file, "mine"), c.failWrite ? io::DiskWriteError : io::Ok);
    // The first failure stays: later writes neither add bytes nor hide it.
    EXPECT_EQ(WriteText(file, ""), c.failWrite ? io::DiskWriteError : io::Ok);
    // Placed after open and the writes, so only commit can meet the clash. It keeps "theirs" when
    // not replacing and puts "mine" over it when replacing.
    if (c.takenMeanwhile) fake.addFile(Target, "theirs");
    if (c.commit) {
      EXPECT_EQ(file.commit(), c.code);
    } else {
      file.discard();
    }
    EXPECT_EQ(fake.fileText(Target), c.left);
    EXPECT_FALSE(fake.exists(StagedPath(Target)));
    EXPECT_EQ(fake.openHandles(), 0);
    EXPECT_FALSE(file.pending());
  }
}

TEST(StagedFile, TemporaryNamesStayInTheDirectoryAndWithinItsNameLimit) {
  FakePlatform fake;
  fake.nameMax = 40;
  // A name of a killed run of the same process number is left alone.
  fake.addFile(StagedPath(Target), "left behind");
  StagedFile first;
  ASSERT_EQ(first.open(fake, Target, false), io::Ok);
  // The leftover holds the first choice of name, so the next one is taken, here ending in -1.
  EXPECT_EQ(first.checkPath(), "/work/.sig.yar.4242-1.tmp");
  EXPECT_EQ(fake.fileText(StagedPath(Target)), "left behind");

  const std::string longTarget = "/work/" + std::string(40, 'n');
  StagedFile second;
  ASSERT_EQ(second.open(fake, longTarget, false), io::Ok);
  const std::string name = second.checkPath().substr(std::string("/work/").size());
  // The target name alone fills the 40 characters, so the leading dot and the ending fit only if
  // part of it is cut.
  EXPECT_EQ(name.size(), 40u);
  EXPECT_EQ(name.front(), '.');
  first.discard();
  second.discard();
  EXPECT_EQ(fake.openHandles(), 0);
}

TEST(StagedFile, ADirectoryIsRefusedAndAMissingOneGivesThePathError) {
  FakePlatform fake;
  fake.addDirectory("/work/sub");
  StagedFile file;
  // Asking to replace does not help against a directory. A failed open leaves nothing pending, and
  // the same object can be asked to open again.
  EXPECT_EQ(file.open(fake, "/work/sub", true), io::AccessDenied);
  EXPECT_EQ(file.open(fake, "/work/none/sig.yar", true), io::PathNotFound);
  EXPECT_FALSE(file.pending());
}

}  // namespace
}  // namespace corvelan
