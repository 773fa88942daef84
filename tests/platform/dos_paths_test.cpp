/*
 * Checks how a DOS path becomes a host path. DosToHostPath only rewrites the text,
 * AbsoluteHostPath resolves it against the current directory, and HostPathOf also looks up the
 * real spelling of names on the platform. The tests go from pure text to lookups in a fake file
 * tree.
 */
#include "platform/dos_paths.h"

#include <gtest/gtest.h>

#include "testlib/fake_platform.h"

namespace corvelan {
namespace {

TEST(DosPaths, SeparatorsAndDriveAreMapped) {
  // The drive letter is dropped and not looked at, so "C:A.INC" stays relative while
  // "C:\\SIG\\A.INC" starts at the root. Letter case is kept.
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\SIG\\A.INC", "/SIG/A.INC"},
      {"C:A.INC", "A.INC"},
      {"c:..\\x", "../x"},
      {"\\A.INC", "/A.INC"},
      {"SUB\\A.EXE", "SUB/A.EXE"},
      {"/tmp/a.exe", "/tmp/a.exe"},
      {"A.EXE", "A.EXE"},
      {"", ""},
  };
  for (const auto& [dos, host] : cases) EXPECT_EQ(DosToHostPath(dos), host) << dos;
}

TEST(DosPaths, AbsoluteAgainstTheCurrentDirectory) {
  testing::FakePlatform fake;
  fake.cwd = "/work/sub";
  // Nothing is added to the fake, so the paths need not exist. From /work/sub two steps up reach
  // the root, and the third in "../../../a" has no effect. A trailing slash is dropped.
  const std::pair<const char*, const char*> cases[] = {
      {"a.exe", "/work/sub/a.exe"},
      {"./x/./a", "/work/sub/x/a"},
      {"../a", "/work/a"},
      {"../../../a", "/a"},
      {"/tmp//a", "/tmp/a"},
      {"/..", "/"},
      {"", "/work/sub"},
      {"x/", "/work/sub/x"},
  };
  for (const auto& [path, absolute] : cases) {
    EXPECT_EQ(AbsoluteHostPath(fake, path), absolute) << path;
  }
}

TEST(DosPaths, NamesAreFoundIgnoringCase) {
  testing::FakePlatform fake;
  fake.addFile("/work/Tools/Family/Prog.Exe", "x");
  fake.addFile("/work/Tools/UPPER.COM", "x");
  fake.addFile("/work/exact.com", "x");
  // Each part of the path is matched in turn, so a found directory gets its real spelling even
  // when the rest is missing: TOOLS becomes Tools before MISSING.EXE is kept as written.
  const std::pair<const char*, const char*> cases[] = {
      {"TOOLS\\FAMILY\\PROG.EXE", "/work/Tools/Family/Prog.Exe"},
      {"C:\\WORK\\tools\\upper.com", "/work/Tools/UPPER.COM"},
      {"exact.com", "/work/exact.com"},
      {"EXACT.COM", "/work/exact.com"},
      // What matches nothing stays as written, so the error names it.
      {"TOOLS\\MISSING.EXE", "/work/Tools/MISSING.EXE"},
      {"NOWHERE\\PROG.EXE", "/work/NOWHERE/PROG.EXE"},
      {"TOOLS\\UPPER.COM\\X", "/work/Tools/UPPER.COM/X"},
  };
  for (const auto& [dos, host] : cases) EXPECT_EQ(HostPathOf(fake, dos), host) << dos;
}

TEST(DosPaths, ExactNameWinsOverOtherCases) {
  testing::FakePlatform fake;
  fake.addFile("/work/a.exe", "x");
  fake.addFile("/work/A.EXE", "x");
  // Host names differ by case, so both files can exist. The exact spelling must be tried first, or
  // "a.exe" would give the other file.
  EXPECT_EQ(HostPathOf(fake, "a.exe"), "/work/a.exe");
  EXPECT_EQ(HostPathOf(fake, "A.EXE"), "/work/A.EXE");
  // Neither as written: the first in byte order.
  EXPECT_EQ(HostPathOf(fake, "a.EXE"), "/work/A.EXE");
}

TEST(DosPaths, EqualIgnoringCaseTouchesOnlyAsciiLetters) {
  EXPECT_TRUE(EqualIgnoringCase("Prog.Exe", "PROG.EXE"));
  EXPECT_FALSE(EqualIgnoringCase("PROG.EXE", "PROG.EX"));
  // These two differ only by 20h, just as A and a do, so a comparison that simply masks that bit
  // would take them as equal.
  EXPECT_FALSE(EqualIgnoringCase("[", "{"));
  EXPECT_FALSE(EqualIgnoringCase("\x81", "\x9A"));
}

}  // namespace
}  // namespace corvelan
