// The comparison walk and its listing, run as a user runs them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testlib/binary_runner.h"
#include "testlib/messages.h"

namespace corvelan::testing {
namespace {

// One finished run with its output sorted by kind. A bullet line that is not about the walk, such
// as the opening of a file, appears in lines but in neither of the other two lists.
struct Walk {
  BinaryResult result;
  std::vector<std::string> lines;     // every line of standard output
  std::vector<std::string> listing;   // the lines without a bullet
  std::vector<std::string> messages;  // the walk's own bullet lines
};

// Runs corvelan on the files in a fresh directory, without banner,
// configuration file or Pascal file unless the arguments ask for them.
Walk RunWalk(const std::vector<std::string>& files, std::vector<std::string> args,
             const std::string& config = "") {
  TempDir dir;
  std::vector<std::string> names;
  // The files are named F1.BIN, F2.BIN and so on; the block test finds a file's number by its
  // place in such a name.
  for (std::size_t i = 0; i < files.size(); ++i) {
    names.push_back("F" + std::to_string(i + 1) + ".BIN");
    dir.write(names.back(), files[i]);
  }
  if (!config.empty()) dir.write("CORVELAN.CFG", config);
  args.insert(args.begin(), "/NOHEAD");
  // Goes in front of /NOHEAD, so the order is /NOCFG, /NOHEAD, the caller's options, then the
  // files. With a configuration text the switch has to stay away, or the file just written would
  // be ignored.
  if (config.empty()) args.insert(args.begin(), "/NOCFG");
  args.insert(args.end(), names.begin(), names.end());
  BinaryOptions options;
  options.directory = dir.path();
  Walk walk{RunCorvelan(args, options), {}, {}, {}};
  walk.lines = Lines(walk.result.out);
  for (const std::string& line : walk.lines) {
    // rfind with position 0 tests only the start of the line, so a bullet further along does not
    // count.
    if (line.rfind(BulletPrefix, 0) != 0) {
      walk.listing.push_back(line);
    } else if (line.find("Comparing ") != std::string::npos ||
               line.find(": read ") != std::string::npos ||
               line.find("Now comparing") != std::string::npos ||
               line.find("Stop comparing") != std::string::npos) {
      walk.messages.push_back(line.substr(BulletPrefix.size()));
    }
  }
  return walk;
}

std::string Repeat(std::size_t n, char c) { return std::string(n, c); }

// The position column of a listing line for position p.
std::string PositionColumn(std::size_t p) {
  // Pads to five places. The min keeps the unsigned subtraction from wrapping once a position has
  // six digits: 3 gets four blanks, 100000 gets none.
  const std::string digits = std::to_string(p);
  return std::string(5 - std::min<std::size_t>(5, digits.size()), ' ') + digits;
}

TEST(CompareRun, BlocksAndTheirEnds) {
  // Files are read in blocks of 4096 bytes, so 4097 needs a second round for one byte at 1000h.
  // The total is the length of the shorter file, yet the longer one is still read by the full
  // block: 4096 against 100 compares 100.
  const struct {
    const char* what;
    std::vector<std::string> files;
    std::vector<std::string> messages;  // a read line begins with the file's number
    std::size_t listed;
  } cases[] = {
      {"the 10-byte pair",
       {Repeat(10, 'A'), Repeat(10, 'A')},
       {"Comparing 10 bytes total", "1 read 10 byte(s) at [0 / 0000h]",
        "2 read 10 byte(s) at [0 / 0000h]", "Now comparing 10 byte(s)"},
       10},
      {"4,096 bytes left",
       {Repeat(4096, 'A'), Repeat(4096, 'A')},
       {"Comparing 4096 bytes total", "1 read 4096 byte(s) at [0 / 0000h]",
        "2 read 4096 byte(s) at [0 / 0000h]", "Now comparing 4096 byte(s)"},
       4096},
      {"4,097 bytes left",
       {Repeat(4097, 'A'), Repeat(4097, 'A')},
       {"Comparing 4097 bytes total", "1 read 4096 byte(s) at [0 / 0000h]",
        "2 read 4096 byte(s) at [0 / 0000h]", "Now comparing 4096 byte(s)",
        "1 read 1 byte(s) at [4096 / 1000h]", "2 read 1 byte(s) at [4096 / 1000h]",
        "Now comparing 1 byte(s)"},
       4097},
      {"4,096 against 100",
       {Repeat(4096, 'A'), Repeat(100, 'A')},
       {"Comparing 100 bytes total", "1 read 4096 byte(s) at [0 / 0000h]",
        "2 read 100 byte(s) at [0 / 0000h]", "Now comparing 100 byte(s)"},
       100},
  };
  for (const auto& c : cases) {
    const Walk walk = RunWalk(c.files, {"/EXT", "/NOPAS"});
    EXPECT_EQ(walk.result.exitCode, 0) << c.what;
    std::vector<std::string> messages;
    for (const std::string& m : walk.messages) {
      // The index is that of the colon after the file name. Five characters before it, ahead of
      // ".BIN", stands the digit, so "F1.BIN: read 10" is cut to "1 read 10" and the path drops
      // out.
      const auto read = m.find(": read ");
      messages.push_back(read == std::string::npos ? m
                                                   : m.substr(read - 5, 1) + m.substr(read + 1));
    }
    EXPECT_EQ(messages, c.messages) << c.what;
    ASSERT_EQ(walk.listing.size(), c.listed) << c.what;
    const std::string& last = walk.listing.back();
    // The text before " (" is the position column, which must hold the last position: 9 for ten
    // bytes, as counting starts at 0.
    EXPECT_EQ(last.substr(0, last.find(" (")), PositionColumn(c.listed - 1)) << c.what;
  }
}

TEST(CompareRun, EveryStopRuleEndsTheWalkWithItsMessage) {
  const std::string base = "ABCDEFGHIJ";
  std::string other = base;
  // The files differ at positions 2, 5 and 6.
  other[2] = other[5] = other[6] = 'x';
  // Without /DIFF a match is an equal byte: /STOPM3 ends at positions 0, 1 and 3, and /STOPE1
  // lists 0 and 1 before the mismatch at 2. With /DIFF a match is a difference, so /STOPM2 lists 2
  // and 5. In the last case all three limits are reached at position 2, and the message for the
  // match is the one that must appear.
  const struct {
    std::vector<std::string> args;
    std::string stop;
    std::size_t listed;
  } cases[] = {
      {{"/STOPB1"}, "Stop comparing after byte 1", 1},
      {{"/STOPE1"}, "Stop comparing after mismatch byte 1", 2},
      {{"/STOPM3"}, "Stop comparing after match 3", 3},
      {{"/STOPM2", "/DIFF"}, "Stop comparing after match 2", 2},
      {{"/STOPM1", "/STOPE1", "/STOPB3", "/DIFF"}, "Stop comparing after match 1", 1},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"/EXT", "/NOPAS"});
    const Walk walk = RunWalk({base, other}, args);
    EXPECT_EQ(walk.result.exitCode, 0) << c.stop;
    EXPECT_EQ(walk.messages.back(), c.stop);
    EXPECT_EQ(walk.listing.size(), c.listed) << c.stop;
  }
}

TEST(CompareRun, NoconComparesEightyOnePositionsSilently) {
  // /NOCON from the configuration file: on the command line it would be
  // refused while standard output is redirected.
  TempDir pas;
  const Walk walk = RunWalk({Repeat(5000, 'A'), Repeat(5000, 'A')},
                            {"/EXT", "/NAME" + pas / "SIG.INC"}, "/NOCON\r\n");
  EXPECT_EQ(walk.result.exitCode, 0);
  EXPECT_TRUE(walk.listing.empty());
  EXPECT_NE(walk.result.out.find(BulletLine("Found 81 equal bytes")), std::string::npos);
  // No second block is announced, although the files have 5000 bytes: the walk ends inside the
  // first.
  EXPECT_EQ(walk.messages.back(), "Now comparing 4096 byte(s)");
}

TEST(CompareRun, BinaryModeWritesTheEqualBytesOnlyAndTheMessagesToStandardError) {
  TempDir dir;
  // The lengths are given because the data begins with a zero byte, where a plain literal would
  // end. The files agree at positions 0, 1, 2 and 5, which gives 00 0D 0A and "y"; the line break
  // among them shows that the bytes go out untranslated.
  dir.write("a.exe", std::string("\x00\r\n\xFFxyz", 7));
  dir.write("b.exe", std::string("\x00\r\n\x01\x02y!", 7));
  dir.write("expected.bin", std::string("\x00\r\ny", 4));
  BinaryOptions options;
  options.directory = dir.path();
  // As a user would check it: the bytes through a pipe, the messages apart.
  const BinaryResult piped =
      RunTool({"sh", "-c",
               "'" + CorvelanBinary() +
                   "' /NOCFG /NOHEAD /BIN /NOPAS a.exe b.exe 2>messages.txt | cmp - expected.bin"},
              options);
  // A shell pipeline returns the status of its last command, so 0 here means that cmp found no
  // difference.
  EXPECT_EQ(piped.exitCode, 0) << piped.out << piped.err;
  EXPECT_EQ(Lines(dir.read("messages.txt")),
            (std::vector<std::string>{Bullet("Opened file \"" + (dir / "a.exe") + "\""),
                                      Bullet("Opened file \"" + (dir / "b.exe") + "\"")}));
}

TEST(CompareRun, DifferenceLinesOfThreeFiles) {
  // A position is listed as soon as one file departs from the others: the third at 7, the second
  // at 8. The first six positions and the seventh are equal in all three and stay out.
  std::string a = Repeat(9, '\x0C'), b = a, c = a;
  c[7] = '\x0D';
  b[8] = '\xC8';
  const Walk walk = RunWalk({a, b, c}, {"/DIFF"});
  EXPECT_EQ(walk.result.exitCode, 0);
  EXPECT_EQ(walk.listing, (std::vector<std::string>{
                              "    7 (00000007) \xB3  12 0Ch \xB3  12 0Ch \xB3  13 0Dh \xFE ",
                              "    8 (00000008) \xB3  12 0Ch \xB3 200 C8h \xB3  12 0Ch \xFE "}));
}

TEST(CompareRun, ListingColumns) {
  // 100001 bytes make the last position 100000, the first with six digits, which pushes the rest
  // of its line one place to the right.
  std::string file = Repeat(100001, '\x90');
  file[3] = '\x0A';
  file[100000] = '\xE9';
  const Walk walk = RunWalk({file, file}, {"/NOPAS"});
  ASSERT_EQ(walk.listing.size(), 100001u);
  // The byte 0Ah would break the line if printed as a character, so its column holds a blank.
  EXPECT_EQ(walk.listing[3], "    3 (00000003)  10 0Ah     \xB3 or ..");
  EXPECT_EQ(walk.listing[99999], "99999 (0001869F) 144 90h \x90   \xB3 nop");
  EXPECT_EQ(walk.listing[100000], "100000 (000186A0) 233 E9h \xE9   \xB3 jmp  ..");
  const Walk plain = RunWalk({file.substr(0, 4), file.substr(0, 4)}, {"/NOPAS", "/NODIS"});
  // /NODIS drops the separator and the instruction text; the line then ends after the character
  // column.
  EXPECT_EQ(plain.listing.back(), "    3 (00000003)  10 0Ah  ");
}

}  // namespace
}  // namespace corvelan::testing
