// The file set, the input files and the Pascal file, seen from outside: the
// built binary run in a temporary directory as a user would run it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "testlib/binary_runner.h"
#include "testlib/messages.h"

namespace corvelan {
namespace {

using testing::BinaryOptions;
using testing::BinaryResult;
using testing::Bullet;
using testing::CorvelanBinary;
using testing::Lines;
using testing::RandomBytes;
using testing::RunCorvelan;
using testing::TempDir;

// Drives the built program on small generated inputs and checks its exit code, its listing and the
// Pascal file it leaves. Tests write their inputs into a fresh directory, run there with the
// banner switched off, and read the results back through the same directory. Plain runs pass an
// argument list; those that need a pipe or a redirection go through a shell and fetch the exit
// code from a file, and the permission test drops root first. Listing lines are parsed back into
// numbers to check the Pascal file against them.
BinaryResult RunIn(const TempDir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), "/NOHEAD");
  BinaryOptions options;
  options.directory = dir.path();
  return RunCorvelan(args, options);
}

// Compares whole lines, so a message with extra text before or after it does not count.
bool HasLine(const BinaryResult& result, const std::string& line) {
  const auto lines = Lines(result.out);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Runs a shell command line in `dir` and gives corvelan's exit code, which
// the command line writes to the file "rc".
int Shell(const TempDir& dir, const std::string& commandLine) {
  // bash is needed for PIPESTATUS: its entry 0 is the status of the first command, where $? would
  // give that of the last one in the pipe, such as head. The command line sits inside single
  // quotes and so must not hold one itself.
  const std::string command = "cd '" + dir.path() + "' && CORVELAN_CONSOLE=dos bash -c '" +
                              commandLine + "; echo ${PIPESTATUS[0]} > rc'";
  // The last command is the echo, so a failure here means that the directory or the file "rc"
  // could not be used; a failing corvelan does not show in this status.
  if (std::system(command.c_str()) != 0) return -1;
  return std::atoi(dir.read("rc").c_str());
}

// Position -> byte of every listing line (the listing of equal positions).
std::vector<std::pair<long, int>> ListedBytes(const std::string& out) {
  // Captures the decimal position and the decimal byte; both hex forms must be there but are not
  // kept. A line beginning "12 (0000000C) 171 ABh " gives {12, 171}.
  static const std::regex line(R"(^ *([0-9]+) \([0-9A-F]{8}\) +([0-9]+) [0-9A-F]{2}h )");
  std::vector<std::pair<long, int>> listed;
  for (const std::string& text : Lines(out)) {
    std::smatch m;
    if (std::regex_search(text, m, line)) listed.emplace_back(std::stol(m[1]), std::stoi(m[2]));
  }
  return listed;
}

TEST(FilesEndToEnd, BadInputFilesEndTheRunWithTheirErrors) {
  TempDir dir;
  dir.write("a.com", "abc");
  std::filesystem::create_directory(dir / "dir.com");
  const struct {
    std::string name;
    int exitCode;
    std::string text;
  } cases[] = {
      {"missing.com", 2, "File not found"},
      {"dir.com", 5, "File access denied"},
  };
  for (const auto& c : cases) {
    const BinaryResult result = RunIn(dir, {"a.com", c.name});
    EXPECT_EQ(result.exitCode, c.exitCode) << c.name;
    EXPECT_TRUE(HasLine(result, "IO error: " + c.text + " - " + (dir / c.name))) << result.out;
    // The first file's message must be there as well: the run gets as far as opening a.com before
    // the second name stops it.
    EXPECT_TRUE(HasLine(result, Bullet("Opened file \"" + (dir / "a.com") + "\""))) << result.out;
    EXPECT_FALSE(dir.exists("_outexe.inc"));
  }
}

// Root reads a file without read permission: as root, the run is made as
// nobody, from a copy of the program that nobody may run.
BinaryResult RunUnprivileged(const TempDir& dir, const std::vector<std::string>& args) {
  if (::geteuid() != 0) return RunIn(dir, args);
  // Exit code -1 matches no expected code, so a missing tool fails the test and its text is
  // printed as the reason.
  if (!testing::OnPath("setpriv"))
    return {.exitCode = -1, .out = "setpriv is not installed", .err = {}};
  constexpr int Nobody = 65534;
  const std::string program = dir / "corvelan";
  // The program's own directory may be closed to nobody; the temporary one is opened to it just
  // below.
  std::filesystem::copy_file(CorvelanBinary(), program);
  ::chmod(dir.path().c_str(), 0755);
  std::vector<std::string> argv{"setpriv",
                                "--reuid=" + std::to_string(Nobody),
                                "--regid=" + std::to_string(Nobody),
                                "--clear-groups",
                                program,
                                "/NOHEAD"};
  argv.insert(argv.end(), args.begin(), args.end());
  return testing::RunTool(argv, {.directory = dir.path(), .env = {{"HOME", dir.path()}}});
}

TEST(FilesEndToEnd, UnreadableFileIsRefused) {
  // The modes are set explicitly after writing, so that a.com is readable whatever the umask and
  // only locked.com can cause the refusal.
  TempDir dir;
  dir.write("a.com", "abc");
  dir.write("locked.com", "abc");
  ::chmod((dir / "a.com").c_str(), 0644);
  ::chmod((dir / "locked.com").c_str(), 0);
  const BinaryResult result = RunUnprivileged(dir, {"a.com", "locked.com"});
  EXPECT_EQ(result.exitCode, 5);
  EXPECT_TRUE(HasLine(result, "IO error: File access denied - " + (dir / "locked.com")))
      << result.out;
}

TEST(FilesEndToEnd, FilesOf2GiBOrMoreAreRefusedBeforeComparing) {
  TempDir dir;
  dir.write("small.com", "abc");
  // The two sizes lie on either side of the limit: 2147483647 bytes is one short of 2 GiB and must
  // pass, 2147483648 is exactly 2 GiB and must end with 149.
  for (const std::uintmax_t size : {std::uintmax_t{2147483647}, std::uintmax_t{2147483648}}) {
    dir.write("big.com", "");
    std::filesystem::resize_file(dir / "big.com", size);  // sparse: takes no disk space
    const BinaryResult result = RunIn(dir, {"/EXT", "small.com", "big.com"});
    const bool refused = size > 2147483647;
    EXPECT_EQ(result.exitCode, refused ? 149 : 0) << size;
    EXPECT_EQ(HasLine(result, Bullet(dir / "big.com" +
                                     " is too large: files of 2 GiB or more cannot be compared.")),
              refused)
        << result.out;
    // Refused right after opening: no file's kind is even looked at.
    EXPECT_EQ(result.out.find(": is a ") == std::string::npos, refused) << result.out;
  }
}

TEST(FilesEndToEnd, InputFilesAreNeverWritten) {
  TempDir dir;
  const std::string a = RandomBytes(10000, 1);
  std::string b = a;
  // One flipped bit leaves the files equal everywhere but at position 500, so both normal and
  // /DIFF runs have something to find.
  b[500] ^= 1;
  dir.write("a.com", a);
  dir.write("b.com", b);
  // Equal contents would not reveal a file rewritten with the same bytes; the modification time,
  // compared down to nanoseconds, does.
  struct stat before[2], after[2];
  ::stat((dir / "a.com").c_str(), &before[0]);
  ::stat((dir / "b.com").c_str(), &before[1]);
  // The last run is the hardest: /NAME points the Pascal output at an input, and /OVER allows
  // overwriting. Exit codes are not checked, only what becomes of the inputs.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"a.com", "b.com"},
                                               {"/OVER", "/DIFF", "*.com"},
                                               {"/OVER", "/NAMEa.com", "a.com", "b.com"}}) {
    RunIn(dir, args);
  }
  ::stat((dir / "a.com").c_str(), &after[0]);
  ::stat((dir / "b.com").c_str(), &after[1]);
  EXPECT_EQ(dir.read("a.com"), a);
  EXPECT_EQ(dir.read("b.com"), b);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(before[i].st_mtim.tv_sec, after[i].st_mtim.tv_sec);
    EXPECT_EQ(before[i].st_mtim.tv_nsec, after[i].st_mtim.tv_nsec);
    EXPECT_EQ(before[i].st_mode, after[i].st_mode);
  }
}

TEST(FilesEndToEnd, ClosedOrFullStandardOutputKeepsThePascalFileRight) {
  TempDir dir;
  // A megabyte of equal bytes makes a listing far larger than a pipe holds, so the program is
  // still writing when head has gone.
  const std::string bytes = RandomBytes(1 << 20, 2);
  dir.write("a.com", bytes);
  dir.write("b.com", bytes);
  const BinaryResult reference = RunIn(dir, {"/NAMEref.inc", "a.com", "b.com"});
  ASSERT_EQ(reference.exitCode, 0);
  const std::string expected = dir.read("ref.inc");
  // 80 entries: 8 spaces of indent, 80 times 3 for "$XX", 79 times 2 for ", ", 5 breaks of 10
  // after every 14th entry and 2 for the last line end: 8 + 240 + 158 + 50 + 2 = 458.
  ASSERT_EQ(expected.size(), 458u);

  // A reader that stops reading is no fault; a full device is, and says so.
  const std::string run = CorvelanBinary() + " /NOHEAD /NAMEout.inc a.com b.com";
  const struct {
    std::string output;
    int code;
  } cases[] = {{" | head -1 > /dev/null", 0}, {" > /dev/full", 101}};
  for (const auto& c : cases) {
    // Removed before each run, so the comparison cannot pass on the file of the case before.
    std::filesystem::remove(dir / "out.inc");
    EXPECT_EQ(Shell(dir, run + c.output + " 2> err.txt"), c.code) << c.output;
    EXPECT_EQ(dir.read("out.inc"), expected) << c.output;
    EXPECT_EQ(dir.read("err.txt"),
              c.code == 0 ? "" : "IO error: Disk write error - standard output\r\n")
        << c.output;
  }
}

TEST(FilesEndToEnd, PascalFileCompilesAndHoldsWhatTheListingFound) {
  TempDir dir;
  const std::string a = RandomBytes(300, 3);
  std::string b = a;
  // Positions 0, 7, 14 and so on differ, since XOR with a nonzero value always changes a byte.
  // Within the first 80 positions that makes 12 gaps.
  for (std::size_t p = 0; p < b.size(); p += 7) b[p] = static_cast<char>(b[p] ^ 0x5A);
  dir.write("a.com", a);
  dir.write("b.com", b);
  const BinaryResult result = RunIn(dir, {"/MAGIC$AB", "a.com", "b.com"});
  ASSERT_EQ(result.exitCode, 0) << result.out;

  // Positions the listing does not name keep 0xAB, the value given by /MAGIC. Positions count from
  // 0, so position 0 is Sig[1] in the program below.
  std::vector<int> expected(80, 0xAB);
  for (const auto& [position, byte] : ListedBytes(result.out)) {
    if (position < 80) expected[static_cast<std::size_t>(position)] = byte;
  }
  // If no listing line matched the pattern, all 80 values would still be the filler and the
  // comparison would say nothing about found bytes.
  ASSERT_NE(std::count(expected.begin(), expected.end(), 0xAB), 80) << result.out;

  // The include becomes the array's initializer, so the compiler itself checks syntax and length:
  // anything but 80 values is an error.
  dir.write("sig.pas",
            "program PrintSig;\n"
            "const Sig: array[1..80] of Byte = ( {$I _outexe.inc} );\n"
            "var I: Integer;\n"
            "begin\n"
            "  for I := 1 to 80 do WriteLn(Sig[I]);\n"
            "end.\n");
  const std::string compile = "cd '" + dir.path() + "' && fpc -v0 sig.pas > fpc.log 2>&1";
  ASSERT_EQ(std::system(compile.c_str()), 0) << dir.read("fpc.log");
  const std::string run = "cd '" + dir.path() + "' && ./sig > printed";
  ASSERT_EQ(std::system(run.c_str()), 0);

  std::string expectedText;
  for (const int byte : expected) expectedText += std::to_string(byte) + "\n";
  EXPECT_EQ(dir.read("printed"), expectedText);
}

TEST(FilesEndToEnd, PascalFileLengthAndKeepingFollowTheFirstEqualPosition) {
  // The file stays only if an equal position falls inside its length: with 80 entries, 79 is the
  // last that counts and 80 is too late. Sizes follow the layout: 3 entries take 8 + 9 + 4 + 2 =
  // 23 bytes, and 14 take 8 + 42 + 26 + 10 + 2 = 88, the 10 being the break after entry 14.
  const struct {
    std::string option;
    std::size_t firstEqual;
    std::size_t size;  // 0: deleted
  } cases[] = {
      {"/PASLEN80", 0, 458}, {"/PASLEN80", 79, 458}, {"/PASLEN80", 80, 0},
      {"/PASLEN3", 0, 23},   {"/PASLEN14", 0, 88},   {"/PASLEN14", 14, 0},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string a = RandomBytes(200, 4);
    std::string b = a;
    // Inverting every byte before firstEqual makes all of them differ; with 0 the files are
    // identical.
    for (std::size_t p = 0; p < c.firstEqual; ++p) b[p] = static_cast<char>(b[p] ^ 0xFF);
    dir.write("a.com", a);
    dir.write("b.com", b);
    const BinaryResult result = RunIn(dir, {c.option, "a.com", "b.com"});
    EXPECT_EQ(result.exitCode, 0) << result.out;
    EXPECT_EQ(dir.exists("_outexe.inc") ? dir.read("_outexe.inc").size() : 0, c.size)
        << c.option << " " << c.firstEqual;
  }
}

}  // namespace
}  // namespace corvelan
