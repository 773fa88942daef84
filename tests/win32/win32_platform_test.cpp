// The Win32 platform on a real Windows file system (under wine in the tests):
// DOS result codes, seeks past the end, directory entries in name order,
// native paths.
#include "platform/win32_platform.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dos_paths.h"

namespace corvelan {
namespace {

namespace fs = std::filesystem;

// A fresh directory under the system's temporary one, removed at the end.
class Win32PlatformTest : public ::testing::Test {
 protected:
  // The directory carries the test's name, so tests of this fixture don't share one; what an
  // aborted run left there is removed first. The working directory is kept because a test may
  // change it.
  void SetUp() override {
    start_ = fs::current_path();
    dir_ = fs::temp_directory_path() /
           ("corvelan-" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    fs::current_path(start_);  // Windows removes no directory that is in use
    std::error_code ignored;
    // The overload with an error code doesn't throw, so a failed cleanup does not fail the test.
    fs::remove_all(dir_, ignored);
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // Makes the parent directories too, so a name like "Tools\\Prog.Exe" works. Binary mode keeps
  // line ends as given, and the temporary stream closes the file before the platform opens it.
  void write(const std::string& name, const std::string& bytes) const {
    fs::create_directories((dir_ / name).parent_path());
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }

  fs::path start_;
  fs::path dir_;
  Win32Platform platform_;
};

TEST_F(Win32PlatformTest, ReadsWithSeeksBeyondTheEnd) {
  write("a.exe", "MZ0123456789");
  FileId id = -1;
  std::int64_t size = 0;
  ASSERT_EQ(platform_.openRead(path("a.exe"), id, size), io::Ok);
  EXPECT_EQ(size, 12);
  char buffer[16] = {};
  std::size_t got = 0;
  // The file has 12 bytes, so offset 12 is exactly its end. 0xFFFFFFFF is the largest offset the
  // type holds and must not be taken for -1. The last read goes back into the file, to show that a
  // seek past the end does no lasting harm.
  const struct {
    std::uint32_t offset;
    std::string bytes;
  } reads[] = {{10, "89"}, {0, "MZ0123456789"}, {12, ""}, {100, ""}, {0xFFFFFFFF, ""}, {2, "01"}};
  for (const auto& r : reads) {
    ASSERT_EQ(platform_.seek(id, r.offset), io::Ok) << r.offset;
    // Where nothing is expected, 4 bytes are asked for, so that a count of 0 comes from the end of
    // the file and not from an empty request.
    ASSERT_EQ(platform_.read(id, buffer, r.bytes.empty() ? 4 : r.bytes.size(), got), io::Ok);
    EXPECT_EQ(std::string(buffer, got), r.bytes) << r.offset;
  }
  platform_.close(id);
  EXPECT_EQ(platform_.read(id, buffer, 1, got), io::InvalidHandle);
}

TEST_F(Win32PlatformTest, FailuresGiveTheDosCodes) {
  write("old.inc", "kept");
  fs::create_directories(dir_ / "sub");
  FileId id = -1;
  std::int64_t size = 0;
  // A missing file and a missing directory on the way to it give different codes.
  EXPECT_EQ(platform_.openRead(path("missing.exe"), id, size), io::FileNotFound);
  EXPECT_EQ(platform_.openRead(path("nowhere\\a.exe"), id, size), io::PathNotFound);
  EXPECT_EQ(platform_.openRead(path("sub"), id, size), io::AccessDenied);
  // Exclusive creation refuses a name that exists; the last check of this test shows that the old
  // content survived.
  EXPECT_EQ(platform_.create(path("old.inc"), true, id), io::AccessDenied);
  EXPECT_EQ(platform_.create(path("nowhere\\new.inc"), false, id), io::PathNotFound);
  EXPECT_EQ(platform_.remove(path("missing.inc")), io::FileNotFound);
  std::ifstream kept(dir_ / "old.inc");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept");
}

TEST_F(Win32PlatformTest, CreatesWritesAndRemoves) {
  FileId id = -1;
  ASSERT_EQ(platform_.create(path("sig.inc"), true, id), io::Ok);
  EXPECT_EQ(platform_.write(id, "abc", 3), io::Ok);
  platform_.close(id);
  EXPECT_EQ(platform_.entryType(path("sig.inc")), EntryType::Regular);
  // Without exclusive creation an existing file starts again empty.
  ASSERT_EQ(platform_.create(path("sig.inc"), false, id), io::Ok);
  EXPECT_EQ(platform_.write(id, "d", 1), io::Ok);
  platform_.close(id);
  // One byte is left: had the second create kept "abc", writing "d" over it would have left three.
  EXPECT_EQ(fs::file_size(dir_ / "sig.inc"), 1u);
  EXPECT_EQ(platform_.remove(path("sig.inc")), io::Ok);
  EXPECT_FALSE(platform_.entryType(path("sig.inc")));
}

TEST_F(Win32PlatformTest, RenameReplacesInOneStepOrKeepsWhatIsThere) {
  write("sig.yar", "old");
  FileId id = -1;
  // The new content is written under another name, synced and closed before it is renamed onto the
  // target.
  ASSERT_EQ(platform_.create(path(".new"), true, id), io::Ok);
  EXPECT_EQ(platform_.write(id, "new", 3), io::Ok);
  EXPECT_EQ(platform_.sync(id), io::Ok);
  platform_.close(id);
  // Without leave to replace, an existing target is refused and the source stays, so the next
  // rename can still move it.
  EXPECT_EQ(platform_.rename(path(".new"), path("sig.yar"), false), io::AccessDenied);
  EXPECT_EQ(fs::file_size(dir_ / "sig.yar"), 3u);
  EXPECT_EQ(platform_.rename(path(".new"), path("sig.yar"), true), io::Ok);
  EXPECT_FALSE(platform_.entryType(path(".new")));
  // The source went away with the successful rename, so there is nothing left to move.
  EXPECT_EQ(platform_.rename(path(".new"), path("other.yar"), true), io::FileNotFound);
  EXPECT_GE(platform_.nameLimit(path("")), 12u);
  EXPECT_NE(platform_.processId(), 0u);
}

TEST_F(Win32PlatformTest, DirectoryEntriesInByteOrderWithTheirTypes) {
  // Written in neither name nor byte order, so the sorted result can't come from the order of
  // creation.
  for (const char* name : {"b.exe", "C.EXE", "a.exe", "B.TXT"}) write(name, "x");
  fs::create_directories(dir_ / "D.EXE");
  const auto entries = platform_.listDirectory(dir_.string());
  ASSERT_TRUE(entries);
  std::vector<std::string> names;
  for (const DirEntry& entry : *entries) {
    names.push_back(entry.Name);
    EXPECT_EQ(entry.Type, entry.Name == "D.EXE" ? EntryType::Directory : EntryType::Regular);
  }
  // Capitals have lower byte values than small letters, so "D.EXE" comes before "a.exe"; an order
  // that ignores case would start with "a.exe". "." and ".." are not listed.
  EXPECT_EQ(names, (std::vector<std::string>{"B.TXT", "C.EXE", "D.EXE", "a.exe", "b.exe"}));
  // A missing directory gives no list at all, which differs from an empty one.
  EXPECT_FALSE(platform_.listDirectory(path("missing")));
}

TEST_F(Win32PlatformTest, NativePaths) {
  write("Tools\\Prog.Exe", "x");
  const std::string dir = dir_.string();
  // Same file despite other letter case and a detour through "..".
  EXPECT_TRUE(platform_.sameFile(path("TOOLS\\PROG.EXE"), path("tools\\..\\Tools\\prog.exe")));
  EXPECT_FALSE(platform_.sameFile(path("Tools\\Prog.Exe"), path("Tools")));
  // Names come back in the case they have on disk; what is missing stays as written.
  EXPECT_EQ(ResolveCaseInsensitive(platform_, path("TOOLS\\PROG.EXE")), path("Tools\\Prog.Exe"));
  // The directory part still gets its case from the disk: "TOOLS" becomes "Tools" while the
  // missing name keeps its capitals.
  EXPECT_EQ(ResolveCaseInsensitive(platform_, path("TOOLS\\MISSING.EXE")),
            path("Tools\\MISSING.EXE"));
  // The relative paths below are resolved against this directory; TearDown goes back to the old
  // one.
  fs::current_path(dir_);
  EXPECT_EQ(platform_.currentDirectory(), dir);
  // "x" doesn't exist: "x\\.." cancels out in the text of the path.
  EXPECT_EQ(AbsoluteHostPath(platform_, ".\\x\\..\\Tools\\Prog.Exe"), path("Tools\\Prog.Exe"));
  EXPECT_EQ(HostPathOf(platform_, "tools\\prog.exe"), path("Tools\\Prog.Exe"));
  EXPECT_EQ(AbsoluteHostPath(platform_, ""), dir);

  // A root keeps its closing backslash, since "C:" alone means the current directory of that
  // drive; the root of a network share keeps it too. Other directories lose it, slashes stay as
  // written, and a bare name has no directory.
  const std::pair<const char*, const char*> directories[] = {
      {"C:\\A.INC", "C:\\"},
      {"C:\\SIG\\A.INC", "C:\\SIG"},
      {"C:/SIG/A.INC", "C:/SIG"},
      {"\\\\server\\share\\A.INC", "\\\\server\\share\\"},
      {"A.INC", ""},
  };
  for (const auto& [file, directory] : directories) EXPECT_EQ(HostDirectoryOf(file), directory);
  // A separator is put in only where needed: not after a closing backslash, and not after "C:",
  // where it would turn a path relative to the drive's current directory into one from its root.
  EXPECT_EQ(HostChild("C:\\", "A.INC"), "C:\\A.INC");
  EXPECT_EQ(HostChild("C:\\SIG", "A.INC"), "C:\\SIG\\A.INC");
  EXPECT_EQ(HostChild("C:", "A.INC"), "C:A.INC");
  EXPECT_FALSE(platform_.slashMayStartPath());
}

TEST_F(Win32PlatformTest, FreeSpaceAndTheProgramsOwnPath) {
  EXPECT_GT(platform_.freeSpace(dir_.string()), 0);
  // -1 marks a failure, so it can't be confused with a full disk, which would be 0.
  EXPECT_EQ(platform_.freeSpace(path("missing\\deeper")), -1);
  const fs::path program = platform_.programPath();
  EXPECT_TRUE(program.is_absolute());
  // The running program is the test executable itself, so this name has to follow that of the
  // build target.
  EXPECT_EQ(program.filename(), "corvelan_win32_tests.exe");
  EXPECT_TRUE(fs::exists(program));
  EXPECT_FALSE(platform_.environment("CORVELAN_SURELY_UNSET"));
  EXPECT_TRUE(platform_.environment("PATH"));
}

}  // namespace
}  // namespace corvelan
