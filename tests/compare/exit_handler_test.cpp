/*
 * Checks what the end of a run reports, closes and leaves on disk. Prepare builds the state a walk
 * would leave, with opened files, entries offered to the Pascal file and the equal counters, and
 * ExitHandler is then called on it directly. The tests look at the output, the open handles and
 * whether the Pascal file still exists.
 */
#include "compare/exit_handler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/run.h"
#include "compare/pascal_file.h"
#include "testlib/messages.h"
#include "testlib/test_run.h"

namespace corvelan {
namespace {

using testing::Bullet;
using testing::HaltCodeOf;
using testing::StagedPath;
using testing::TestRun;

const std::string Pas = "/work/_outexe.inc";

// Two opened files and a Pascal file that `entries` positions were offered
// to, the first equal one at `firstEqual`.
void Prepare(TestRun& t, int files, std::int32_t entries, std::int32_t firstEqual) {
  for (int k = 1; k <= files; ++k) {
    const std::string path = "/work/f" + std::to_string(k);
    t.fake.addFile(path, "abc");
    t.run.FileCount = k;
    t.run.Slot(k).File.open(t.run, path);
    t.run.OpenedCount = k;
  }
  OpenPasFile(t.run, t.run, t.run, t.run);
  for (std::int32_t i = 0; i < entries; ++i)
    WritePasEntry(t.run, t.run, i == firstEqual ? 0x90 : 0x00);
  // No walk has run, so the equal counters are set by hand to agree with the entries: -1 goes with
  // a count of 0.
  t.run.FirstEqualPos = firstEqual;
  t.run.EqualCount = firstEqual < 0 ? 0 : 1;
  t.fake.out.clear();
}

TEST(ExitHandler, ReportsClosesAndKeepsAFileWithEqualBytes) {
  TestRun t;
  t.run.ExtendedOutput = true;
  Prepare(t, 2, 3, 1);
  ExitHandler(t.run, t.run, t.run, t.run);
  EXPECT_EQ(t.lines(),
            (std::vector<std::string>{Bullet("Found 1 equal bytes"), Bullet("Closing 2 file(s)"),
                                      Bullet("Closing Pascal file")}));
  // Entry 1 was the equal byte 0x90, the two others were 0x00.
  EXPECT_EQ(t.fake.fileText(Pas), "        $00, $90, $00, \r\n");
  EXPECT_EQ(t.fake.openHandles(), 0);
  EXPECT_EQ(t.run.OpenedCount, 0);
  EXPECT_FALSE(t.run.FileTable);
  EXPECT_FALSE(t.run.ExitHandlerInstalled);
}

TEST(ExitHandler, KeepsThePascalFileOnlyWithAnEqualByteInsideIt) {
  const struct {
    // The border lies between positions 79 and 80: an equal byte at 80 was found but is outside
    // the Pascal file, so the file is deleted as if there were none.
    std::int32_t entries, firstEqual;
    bool kept;
  } cases[] = {{81, 79, true}, {81, 80, false}, {40, -1, false}, {0, -1, false}, {1, 0, true}};
  for (const auto& c : cases) {
    TestRun t;
    t.run.ExtendedOutput = true;
    Prepare(t, 2, c.entries, c.firstEqual);
    ExitHandler(t.run, t.run, t.run, t.run);
    EXPECT_EQ(t.fake.exists(Pas), c.kept) << c.firstEqual;
    EXPECT_EQ(t.lines().back(),
              Bullet(c.kept ? "Closing Pascal file"
                            : "Deleting Pascal file - no equal bytes were found)"))
        << c.firstEqual;
  }
}

TEST(ExitHandler, SilentWithoutExtButStillCleansUp) {
  TestRun t;
  Prepare(t, 2, 5, -1);
  ExitHandler(t.run, t.run, t.run, t.run);
  EXPECT_EQ(t.out(), "");
  EXPECT_FALSE(t.fake.exists(Pas));
  EXPECT_EQ(t.fake.openHandles(), 0);
}

TEST(ExitHandler, EarlyEndingsShowOnlyWhatHappened) {
  TestRun single;
  single.run.ExtendedOutput = true;
  // With one file there is nothing to compare it with, so no line about equal bytes is expected.
  Prepare(single, 1, 2, 0);
  ExitHandler(single.run, single.run, single.run, single.run);
  EXPECT_EQ(single.lines(),
            (std::vector<std::string>{Bullet("Closing 1 file(s)"), Bullet("Closing Pascal file")}));

  TestRun none;
  none.run.ExtendedOutput = true;
  // OpenedCount is not raised here and no Pascal file was opened, so neither closing line appears.
  none.run.FileCount = 2;  // the second file could not be opened
  ExitHandler(none.run, none.run, none.run, none.run);
  EXPECT_EQ(none.lines(), (std::vector<std::string>{Bullet("Found 0 equal bytes")}));
  EXPECT_FALSE(none.run.FileTable);
}

TEST(ExitHandler, PascalFileThatCouldNotBeWrittenFailsTheRunAndIsDeleted) {
  // The first pieces written, the last one refused: what is on disk is half a signature.
  TestRun t;
  // Set before Prepare opens the file. 2000 entries are enough for some text to reach the staged
  // file early, which the assertion below confirms.
  t.run.PasLength = 2000;
  Prepare(t, 2, 2000, 0);
  ASSERT_FALSE(t.fake.file(StagedPath(Pas)).empty());
  // Armed only now, so the earlier pieces succeed and the one written on closing fails.
  t.fake.failWrite(StagedPath(Pas), 101);
  EXPECT_EQ(HaltCodeOf([&] { ExitHandler(t.run, t.run, t.run, t.run); }), 101);
  EXPECT_EQ(t.out(), "IO error: Disk write error - _outexe.inc\r\n");
  EXPECT_FALSE(t.fake.exists(Pas));
  EXPECT_EQ(t.fake.openHandles(), 0);
}

}  // namespace
}  // namespace corvelan
