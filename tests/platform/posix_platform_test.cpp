#include "platform/posix_platform.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/binary_runner.h"
#include "support/halt.h"
#include "support/test_run.h"

namespace corvelan {
namespace {

using testing::HaltCodeOf;
using testing::TempDir;

// PosixPlatform takes SIGINT over; give it back to the test runner afterwards.
class PosixPlatformTest : public ::testing::Test {
 protected:
  PosixPlatformTest() { sigaction(SIGINT, nullptr, &savedInterrupt_); }
  ~PosixPlatformTest() override { sigaction(SIGINT, &savedInterrupt_, nullptr); }

  TempDir dir;
  PosixPlatform platform{"corvelan"};

 private:
  struct sigaction savedInterrupt_ {};
};

TEST_F(PosixPlatformTest, OpenReportsDosCodes) {
  dir.write("file.bin", "abc");
  ::mkdir((dir / "sub").c_str(), 0755);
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
  const Case cases[] = {
      {2, "cdef"},   {6, ""}, {7, ""}, {100000, ""}, {static_cast<std::uint32_t>(-1), ""},
      {0, "abcdef"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    EXPECT_EQ(platform.seek(id, c.offset), io::Ok);
    char buffer[16] = {};
    std::size_t got = 99;
    EXPECT_EQ(platform.read(id, buffer, sizeof buffer, got), io::Ok);
    EXPECT_EQ(std::string(buffer, got), c.read);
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
  EXPECT_EQ(dir.read("out.inc"), "");

  EXPECT_EQ(platform.create(dir / "nodir/out.inc", false, id), io::PathNotFound);
  EXPECT_EQ(platform.remove(dir / "out.inc"), io::Ok);
  EXPECT_EQ(platform.remove(dir / "out.inc"), io::FileNotFound);
}

TEST_F(PosixPlatformTest, DirectoriesAndPaths) {
  dir.write("b.com", "x");
  dir.write("B.COM", "x");
  dir.write("a.exe", "x");
  ::mkdir((dir / "sub").c_str(), 0755);
  const auto entries = platform.listDirectory(dir.path());
  ASSERT_TRUE(entries);
  std::vector<std::string> names;
  for (const DirEntry& e : *entries) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"B.COM", "a.exe", "b.com", "sub"}));
  EXPECT_EQ(entries->back().type, EntryType::Directory);
  EXPECT_EQ(entries->front().type, EntryType::Regular);
  EXPECT_FALSE(platform.listDirectory(dir / "missing"));

  EXPECT_EQ(platform.entryType(dir / "a.exe"), EntryType::Regular);
  EXPECT_EQ(platform.entryType(dir / "sub"), EntryType::Directory);
  EXPECT_EQ(platform.entryType("/dev/null"), EntryType::Other);
  EXPECT_FALSE(platform.entryType(dir / "missing"));

  EXPECT_GE(platform.freeSpace(dir.path()), 0);
  EXPECT_EQ(platform.freeSpace(dir / "missing"), -1);
  EXPECT_EQ(platform.programPath().front(), '/');
  EXPECT_EQ(platform.currentDirectory().front(), '/');
}

TEST_F(PosixPlatformTest, InterruptEndsTheRunAtTheNextCall) {
  platform.checkBreak();  // nothing pending
  ::raise(SIGINT);
  std::int64_t size = 0;
  FileId id = -1;
  EXPECT_EQ(HaltCodeOf([&] { platform.openRead(dir / "missing", id, size); }),
            exit_code::CtrlBreak);
  platform.checkBreak();  // the break is taken once

  // While the exit handler cleans up, a break waits.
  platform.holdBreak(true);
  ::raise(SIGINT);
  platform.checkBreak();
  platform.holdBreak(false);
  EXPECT_EQ(HaltCodeOf([&] { platform.checkBreak(); }), exit_code::CtrlBreak);
}

}  // namespace
}  // namespace corvelan
