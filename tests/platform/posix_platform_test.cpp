/*
 * Runs PosixPlatform on real files in a temporary directory and with real signals. The file calls
 * report DOS-style codes, so the tests set up each cause and compare the code as well as the bytes
 * on disk. Reads are checked against a known content after seeks in awkward orders. Signals only
 * leave a break pending, and the next platform call or checkBreak ends the run, which HaltCodeOf
 * turns into a code to compare.
 */
#include "platform/posix_platform.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/halt.h"
#include "testlib/binary_runner.h"
#include "testlib/test_run.h"

namespace corvelan {
namespace {

using testing::HaltCodeOf;
using testing::TempDir;

// PosixPlatform takes the signals of a break over and ignores SIGXFSZ; give
// them back to the test runner afterwards.
constexpr int TakenSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ};

class PosixPlatformTest : public ::testing::Test {
 protected:
  PosixPlatformTest() {
    for (std::size_t i = 0; i < std::size(TakenSignals); ++i) {
      sigaction(TakenSignals[i], nullptr, &saved_[i]);
    }
  }
  ~PosixPlatformTest() override {
    for (std::size_t i = 0; i < std::size(TakenSignals); ++i) {
      sigaction(TakenSignals[i], &saved_[i], nullptr);
    }
  }

  TempDir dir;
  PosixPlatform platform{"corvelan"};

 private:
  struct sigaction saved_[std::size(TakenSignals)]{};
};

TEST_F(PosixPlatformTest, OpenReportsDosCodes) {
  dir.write("file.bin", "abc");
  ::mkdir((dir / "sub").c_str(), 0755);
  // POSIX lets a directory be opened for reading, so AccessDenied for "sub" has to be produced on
  // purpose. "file.bin/x" goes through a file as if it were a directory, which is a bad path and
  // not a missing file.
  const std::pair<std::string, int> cases[] = {
      {dir / "file.bin", io::Ok},
      {dir / "missing.bin", io::FileNotFound},
      {dir / "sub", io::AccessDenied},
      {dir / "file.bin/x", io::PathNotFound},
  };
  for (const auto& [path, code] : cases) {
    FileId id = -1;
    std::int64_t size = -1;
    EXPECT_EQ(platform.openRead(path, id, size), code) << path;
    // Only a successful open gives a handle to close. The size starts at -1, so the check also
    // shows that openRead sets it.
    if (code == io::Ok) {
      EXPECT_EQ(size, 3);
      platform.close(id);
    }
  }
}

TEST_F(PosixPlatformTest, SeekingBeyondTheEndReadsNothing) {
  dir.write("file.bin", "abcdef");
  FileId id = -1;
  std::int64_t size = 0;
  ASSERT_EQ(platform.openRead(dir / "file.bin", id, size), io::Ok);
  struct Case {
    std::uint32_t offset;
    std::string read;
  };
  // Offset 6 is exactly the end and 7 is past it; both seeks succeed and the reads give nothing.
  // The cast of -1 is 4294967295, also just a far offset. Going back to 0 last shows that the
  // handle still works.
  const Case cases[] = {
      {2, "cdef"},   {6, ""}, {7, ""}, {100000, ""}, {static_cast<std::uint32_t>(-1), ""},
      {0, "abcdef"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    EXPECT_EQ(platform.seek(id, c.offset), io::Ok);
    char buffer[16] = {};
    // Starts at a value no row can give, so a read that reports success without setting the count
    // fails the comparison.
    std::size_t got = 99;
    EXPECT_EQ(platform.read(id, buffer, sizeof buffer, got), io::Ok);
    EXPECT_EQ(std::string(buffer, got), c.read);
  }
  platform.close(id);
}

TEST_F(PosixPlatformTest, ReadsAfterSeeksMatchTheFileAcrossReadAheadPieces) {
  // Larger than several read-ahead pieces, with no byte value repeating at a
  // short distance, so a read from a stale or shifted piece shows.
  std::string content(200000, '\0');
  // The division breaks the period of 256 that i * 7 alone would have: byte 0 is 0, while byte 256
  // is 1792 + 1, which is 1 in its low eight bits.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 251);
  dir.write("big.bin", content);
  FileId id = -1;
  std::int64_t size = 0;
  ASSERT_EQ(platform.openRead(dir / "big.bin", id, size), io::Ok);
  struct Step {
    // Wider than the 32-bit offset of seek, so 0xFFFFFFFF stays a real offset and is not mistaken
    // for the -1 that means no seek.
    std::int64_t seek;  // -1: go on from where the last read ended
    std::size_t count;
  };
  const Step steps[] = {
      {0, 4096},        {-1, 65536},    // across the end of the first piece
      {65530, 12},      {70000, 4096},  // back into an earlier piece, then ahead of it
      {65536, 4096},    {-1, 4096},     // back to a piece border
      {199990, 4096},   {-1, 4096},     // a short read at the end, then nothing
      {0xFFFFFFFF, 16}, {131071, 2},    // the unsigned form of -1, then back inside
      {10, 150000},                     // one read over three pieces
  };
  // The test's own copy of the file position, against which the platform's is checked. It has to
  // follow both seeks and reads.
  std::size_t position = 0;
  for (const Step& s : steps) {
    if (s.seek >= 0) {
      ASSERT_EQ(platform.seek(id, static_cast<std::uint32_t>(s.seek)), io::Ok);
      position = static_cast<std::size_t>(s.seek);
    }
    SCOPED_TRACE(position);
    std::string buffer(s.count, '\0');
    std::size_t got = 0;
    ASSERT_EQ(platform.read(id, buffer.data(), s.count, got), io::Ok);
    // substr throws when the start lies past the end, as it does at 4294967295, so that case is
    // taken out first. Near the end it cuts the length itself: at 199990 only 10 of the 4096 bytes
    // are expected.
    const std::string expected = position < content.size() ? content.substr(position, s.count) : "";
    EXPECT_EQ(buffer.substr(0, got), expected);
    // Moves by the bytes got, not by those asked for. After the short read at 199990 it stands at
    // 200000, where the next step expects nothing.
    position += got;
  }
  platform.close(id);
}

TEST_F(PosixPlatformTest, CreateWriteRemove) {
  FileId id = -1;
  ASSERT_EQ(platform.create(dir / "out.inc", true, id), io::Ok);
  EXPECT_EQ(platform.write(id, "$90, ", 5), io::Ok);
  platform.close(id);
  EXPECT_EQ(dir.read("out.inc"), "$90, ");

  // An existing file is refused unless overwriting was asked for.
  EXPECT_EQ(platform.create(dir / "out.inc", true, id), io::AccessDenied);
  EXPECT_EQ(dir.read("out.inc"), "$90, ");
  ASSERT_EQ(platform.create(dir / "out.inc", false, id), io::Ok);
  platform.close(id);
  // Opening for overwriting empties the file at once, even though nothing was written.
  EXPECT_EQ(dir.read("out.inc"), "");

  // A missing directory on the way is told apart from a missing last name, which gives
  // FileNotFound in the second removal below.
  EXPECT_EQ(platform.create(dir / "nodir/out.inc", false, id), io::PathNotFound);
  EXPECT_EQ(platform.remove(dir / "out.inc"), io::Ok);
  EXPECT_EQ(platform.remove(dir / "out.inc"), io::FileNotFound);
}

TEST_F(PosixPlatformTest, RenameReplacesInOneStepOrKeepsWhatIsThere) {
  const auto written = [&](const std::string& name, const std::string& text) {
    FileId id = -1;
    EXPECT_EQ(platform.create(dir / name, true, id), io::Ok);
    EXPECT_EQ(platform.write(id, text.data(), text.size()), io::Ok);
    // sync takes the open handle, so it has to come before close.
    EXPECT_EQ(platform.sync(id), io::Ok);
    platform.close(id);
  };
  dir.write("sig.yar", "old");
  written(".new", "new");
  // A plain POSIX rename would replace the target silently, so refusing takes a different step.
  // Both files must survive the refusal, leaving the caller free to remove the new one.
  EXPECT_EQ(platform.rename(dir / ".new", dir / "sig.yar", false), io::AccessDenied);
  EXPECT_EQ(dir.read("sig.yar"), "old");
  EXPECT_EQ(dir.read(".new"), "new");
  EXPECT_EQ(platform.rename(dir / ".new", dir / "sig.yar", true), io::Ok);
  EXPECT_EQ(dir.read("sig.yar"), "new");
  EXPECT_FALSE(platform.entryType(dir / ".new"));

  written(".fresh", "fresh");
  EXPECT_EQ(platform.rename(dir / ".fresh", dir / "fresh.yar", false), io::Ok);
  EXPECT_EQ(dir.read("fresh.yar"), "fresh");
  // Moving to a free name must also take the old name away, not leave the file under two names.
  EXPECT_FALSE(platform.entryType(dir / ".fresh"));
  EXPECT_EQ(platform.rename(dir / ".gone", dir / "x", true), io::FileNotFound);

  // 255 is the usual limit of Linux file systems, so the temporary directory is expected to lie on
  // one of those.
  EXPECT_EQ(platform.nameLimit(dir.path()), 255u);
  EXPECT_EQ(platform.processId(), static_cast<std::uint32_t>(::getpid()));
}

TEST_F(PosixPlatformTest, DirectoriesAndPaths) {
  dir.write("b.com", "x");
  dir.write("B.COM", "x");
  dir.write("a.exe", "x");
  ::mkdir((dir / "sub").c_str(), 0755);
  const auto entries = platform.listDirectory(dir.path());
  // The list is dereferenced below, so the test must stop here if there is none.
  ASSERT_TRUE(entries);
  std::vector<std::string> names;
  for (const DirEntry& e : *entries) names.push_back(e.Name);
  // Sorted by byte, which puts the capital B (42h) before a (61h). The two spellings of b.com are
  // separate files, so the test needs a file system that tells case apart.
  EXPECT_EQ(names, (std::vector<std::string>{"B.COM", "a.exe", "b.com", "sub"}));
  EXPECT_EQ(entries->back().Type, EntryType::Directory);
  EXPECT_EQ(entries->front().Type, EntryType::Regular);
  // A failed listing gives no list at all, which a caller can tell from an empty directory.
  EXPECT_FALSE(platform.listDirectory(dir / "missing"));

  EXPECT_EQ(platform.entryType(dir / "a.exe"), EntryType::Regular);
  EXPECT_EQ(platform.entryType(dir / "sub"), EntryType::Directory);
  EXPECT_EQ(platform.entryType("/dev/null"), EntryType::Other);
  EXPECT_FALSE(platform.entryType(dir / "missing"));

  EXPECT_GE(platform.freeSpace(dir.path()), 0);
  // Zero would mean a full disk, so failure has a value of its own.
  EXPECT_EQ(platform.freeSpace(dir / "missing"), -1);
  EXPECT_EQ(platform.programPath().front(), '/');
  EXPECT_EQ(platform.currentDirectory().front(), '/');
}

// A tree walk must not leave its tree through a link: without following,
// links are neither files nor directories.
TEST_F(PosixPlatformTest, ListingWithoutFollowingLinks) {
  dir.write("file", "x");
  ::mkdir((dir / "sub").c_str(), 0755);
  // A relative link is resolved from the directory it lies in, so the test does not depend on the
  // current directory.
  ASSERT_EQ(::symlink("file", (dir / "to-file").c_str()), 0);
  ASSERT_EQ(::symlink("sub", (dir / "to-sub").c_str()), 0);
  auto types = [](const std::optional<std::vector<DirEntry>>& entries) {
    std::vector<EntryType> result;
    for (const DirEntry& e : *entries) result.push_back(e.Type);
    return result;
  };
  using T = EntryType;
  // The order is file, sub, to-file, to-sub. Here the links take the type of what they point to;
  // the second listing gives Other for both.
  EXPECT_EQ(types(platform.listDirectory(dir.path())),
            (std::vector<T>{T::Regular, T::Directory, T::Regular, T::Directory}));
  EXPECT_EQ(types(platform.listDirectoryNoFollow(dir.path())),
            (std::vector<T>{T::Regular, T::Directory, T::Other, T::Other}));
  EXPECT_FALSE(platform.listDirectoryNoFollow(dir / "missing"));
}

TEST_F(PosixPlatformTest, InterruptEndsTheRunAtTheNextCall) {
  platform.checkBreak();  // nothing pending
  ::raise(SIGINT);
  std::int64_t size = 0;
  FileId id = -1;
  // The break comes before the file is looked for: the call ends the run and does not return
  // FileNotFound.
  EXPECT_EQ(HaltCodeOf([&] { platform.openRead(dir / "missing", id, size); }),
            exit_code::CtrlBreak);
  // If the break were still pending, this call would end the run outside HaltCodeOf and fail the
  // test.
  platform.checkBreak();  // the break is taken once

  // While the exit handler cleans up, a break waits.
  platform.holdBreak(true);
  ::raise(SIGINT);
  platform.checkBreak();
  platform.holdBreak(false);
  // Holding only delays a break. The one raised meanwhile is not lost and takes effect at the
  // first check after the release.
  EXPECT_EQ(HaltCodeOf([&] { platform.checkBreak(); }), exit_code::CtrlBreak);
}

TEST_F(PosixPlatformTest, TerminationAndHangupAreBreaksAndAFileSizeLimitIsNoSignal) {
  for (const int number : {SIGTERM, SIGHUP}) {
    ::raise(number);
    // Taking the break here clears it, so the second signal is tested on its own.
    EXPECT_EQ(HaltCodeOf([&] { platform.checkBreak(); }), exit_code::CtrlBreak) << number;
  }
  // Ignored: the process goes on, and the write that passed the limit fails.
  ::raise(SIGXFSZ);
  // By default this signal ends the process. Reaching this call shows it was ignored, and
  // returning from it shows that no break was left pending.
  platform.checkBreak();
}

}  // namespace
}  // namespace corvelan
