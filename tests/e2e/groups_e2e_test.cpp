// A program built by two real toolchains (x86-64 and i686 mingw) starts with
// two entry stubs: no signature for all of its samples, one for each group,
// and a rule for all groups that yara and clamscan load and match; the page
// of --html shows the groups.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "testlib/binary_runner.h"
#include "testlib/messages.h"
#include "testlib/mingw_programs.h"
#include "testlib/page_checks.h"

namespace corvelan::testing {
namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// MSG and K are left open here and set with -D for each build, so the samples differ in a string
// and a constant while the toolchain's start-up code stays the same.
const char* const ProgramSource = R"(#include <stdio.h>
int main(int argc, char **argv) { printf("%s %d\n", MSG, argc * K); return argc & 3; }
)";
// Its own entry, no C runtime: a start no toolchain's stub shares.
const char* const OddSource = R"(#include <windows.h>
void __stdcall start(void) { ExitProcess(GetTickCount() & 7); }
)";
// A different main with its own constant G: these programs have only the toolchain in common with
// the family, which is what makes the group rules hit them.
const char* const OtherSource = R"(#include <stdio.h>
#include <string.h>
int main(int argc, char **argv) { printf("g %d\n", (int)strlen(argv[0]) * G); return 0; }
)";

// Check error first: it is empty on success, and after a failure the paths may be empty or name
// files that were not built.
struct TwoBuilds {
  std::string error;
  std::vector<std::string> inputs;  // in the order the run is given them
  std::string x64[3], x86[2], odd;
};

// The x86-64 and i686 builds interleaved, the odd program among them, and
// two other programs of each toolchain in goodware/.
TwoBuilds Build(const TempDir& dir) {
  TwoBuilds built;
  for (const char* compiler : {"x86_64-w64-mingw32-gcc", "i686-w64-mingw32-gcc"}) {
    if (!OnPath(compiler)) {
      built.error = std::string(compiler) + " is not installed";
      return built;
    }
  }
  dir.write("program.c", ProgramSource);
  dir.write("odd.c", OddSource);
  dir.write("other.c", OtherSource);
  ::mkdir((dir / "family").c_str(), 0755);
  ::mkdir((dir / "goodware").c_str(), 0755);
  // The first error is kept and later compilations are skipped. The path is returned in either
  // case, so a filled array does not prove that the files exist.
  const auto compile = [&](const char* compiler, const std::vector<std::string>& flags,
                           const std::string& source, const std::string& exe) {
    if (built.error.empty()) built.error = CompileMingw(compiler, flags, dir / source, exe);
    return exe;
  };
  for (int i = 0; i < 3; ++i) {
    const std::string n = std::to_string(i + 1);
    // The quotes belong to the macro's value, so that MSG expands to a string literal. For i = 0
    // the flags are -DK=1 and -DMSG="a1", and the result is family/a1.exe.
    built.x64[i] = compile("x86_64-w64-mingw32-gcc", {"-O1", "-DK=" + n, "-DMSG=\"a" + n + "\""},
                           "program.c", dir / "family" + "/a" + n + ".exe");
  }
  for (int i = 0; i < 2; ++i) {
    const std::string n = std::to_string(i + 1);
    built.x86[i] = compile("i686-w64-mingw32-gcc", {"-O1", "-DK=" + n, "-DMSG=\"b" + n + "\""},
                           "program.c", dir / "family" + "/b" + n + ".exe");
  }
  // -nostartfiles leaves out the C start-up code and -e names the entry. On i686 a __stdcall
  // function without arguments carries the decorated name _start@0, so plain "start" would not be
  // found.
  built.odd = compile("i686-w64-mingw32-gcc", {"-O1", "-nostartfiles", "-e", "_start@0"}, "odd.c",
                      dir / "family" + "/odd.exe");
  // Two rounds with two compilers give four files: x1, x2, i1 and i2. Their paths are not kept,
  // since the run is given the directory; a failure still shows in built.error.
  for (int g = 1; g <= 2; ++g) {
    const std::string n = std::to_string(g);
    compile("x86_64-w64-mingw32-gcc", {"-O" + n, "-DG=" + n}, "other.c",
            dir / "goodware" + "/x" + n + ".exe");
    compile("i686-w64-mingw32-gcc", {"-O" + n, "-DG=" + n}, "other.c",
            dir / "goodware" + "/i" + n + ".exe");
  }
  // The order is a1, b1, a2, odd, b2, a3. As neither toolchain's files are all neighbours,
  // grouping that only compared adjacent inputs would fail.
  built.inputs = {built.x64[0], built.x86[0], built.x64[1], built.odd, built.x86[1], built.x64[2]};
  return built;
}

// The options must come first, as "--" ends them and the inputs follow in their fixed order.
std::vector<std::string> Words(std::vector<std::string> options, const TwoBuilds& built) {
  options.push_back("--");
  options.insert(options.end(), built.inputs.begin(), built.inputs.end());
  return options;
}

// The expected lines list the files of a group in input order, although files of the other group
// stood between them. The counts 21 and 12 depend on the entry stubs the compilers emit, so a
// toolchain with another stub changes them.
std::string GroupLines(const TwoBuilds& built) {
  return BulletLine(
             "The files fall into 2 group(s) that each share a signature of at least 8 fixed "
             "bytes:") +
         BulletLine("group 1 of 2, 21 fixed bytes: " + built.x64[0] + ", " + built.x64[1] + ", " +
                    built.x64[2]) +
         BulletLine("group 2 of 2, 12 fixed bytes: " + built.x86[0] + ", " + built.x86[1]);
}

TEST(GroupsE2E, TwoToolchainsAreNamedAsGroupsAndGetARuleEachThatTheScannersMatch) {
  for (const char* tool : {"yara", "clamscan", "jq"}) {
    ASSERT_TRUE(OnPath(tool)) << tool << " is not installed";
  }
  TempDir dir;
  const TwoBuilds built = Build(dir);
  ASSERT_EQ(built.error, "");
  BinaryOptions options;
  options.directory = dir.path();
  // The first run leaves out --groups. It must explain why there is no common rule and name the
  // groups, yet still end with 0.
  const BinaryResult named =
      RunCorvelan(Words({"/NOCFG", "/NOPAS", "--yara=f.yar", "--clamav=f.ndb", "--json=named.json",
                         "--html=named.html"},
                        built),
                  options);
  EXPECT_EQ(named.exitCode, 0) << named.out;
  // The lines are joined into one string, so the check also covers their order and that nothing
  // stands between them.
  EXPECT_TRUE(Contains(
      named.out, BulletLine("No rules written: the signature has 0 fixed byte(s), at least 4 are "
                            "needed") +
                     GroupLines(built) + BulletLine(built.odd + " fits no group") +
                     BulletLine("--groups writes a rule for each group and one that matches any "
                                "of them")))
      << named.out;
  // Both options named an output file, but a signature with 0 fixed bytes is below the minimum of
  // 4, so neither file may appear.
  EXPECT_FALSE(dir.exists("f.yar"));
  EXPECT_FALSE(dir.exists("f.ndb"));
  // The page names the groups and their files as the JSON does.
  ExpectSoundPage(dir, "named.html", "named.json");

  // The same inputs with --groups: --rule-name=fam is the stem, from which come fam_g1 and fam_g2
  // for the groups and fam for the rule over both.
  const BinaryResult run = RunCorvelan(
      Words({"/NOCFG", "/NOPAS", "/EXT", "--yara=f.yar", "--clamav=f.ndb", "--groups",
             "--rule-name=fam", "--goodware=goodware", "--json=f.json", "--html=f.html"},
            built),
      options);
  ASSERT_EQ(run.exitCode, 0) << run.out;
  EXPECT_TRUE(Contains(
      run.out, GroupLines(built) + BulletLine(built.odd + " fits no group, left out of the rules")))
      << run.out;
  // The counts add up: 3 and 2 files make the 5 of fam, the sixth input being the odd one. In
  // goodware each group rule hits its own toolchain's 2 of 4, and fam hits all 4. The 90 % fits 2
  // of 4: at a true rate of 0.9, two hits or fewer come with a chance of 0.0486 + 0.0036 + 0.0001,
  // about 5 %.
  for (const char* line :
       {"fam_g1: YARA rule matches 3 of 3 files at their start positions",
        "fam_g1: ClamAV signature matches 3 of 3 files",
        "fam_g2: YARA rule matches 2 of 2 files at their start positions",
        "fam_g2: ClamAV signature matches 2 of 2 files",
        "fam: YARA rule matches 5 of 5 files, those of every group",
        // Each toolchain's stub is in every program it builds.
        "YARA rule fam_g1 matches 2 of 4 goodware files, false-positive rate up to 90 % at 95 % "
        "confidence",
        "ClamAV signature fam_g2 matches 2 of 4 goodware files, false-positive rate up to 90 % at "
        "95 % confidence",
        "goodware: goodware/x1.exe matches the YARA rule fam_g1",
        "YARA rule fam matches 4 of 4 goodware files, false-positive rate up to 100 % at 95 % "
        "confidence",
        "fam_g1: leave-one-out: 3 of 3 files are matched by the rule made without them, a weak "
        "estimate from fewer than 5 files; goodware 2 of 4, false-positive rate up to 90 % at 95 "
        "% confidence"}) {
    EXPECT_TRUE(Contains(run.out, BulletLine(line))) << line << "\n" << run.out;
  }

  // The rule for all groups matches every grouped file, and the odd one not.
  const BinaryResult yara = RunTool({"yara", "-r", dir / "f.yar", dir / "family"});
  ASSERT_EQ(yara.exitCode, 0) << yara.err;
  // yara prints the rule, a space and the path. The space keeps "fam" from matching a line of
  // fam_g1, and the line end keeps a path from matching a longer one.
  const auto matched = [&](const std::string& rule, const std::string& file) {
    return Contains(yara.out, rule + " " + file + "\n");
  };
  // A grouped file is reported twice, by its group's rule and by the rule for all groups.
  for (const std::string& file : built.x64) {
    EXPECT_TRUE(matched("fam_g1", file) && matched("fam", file)) << file << "\n" << yara.out;
  }
  for (const std::string& file : built.x86) {
    EXPECT_TRUE(matched("fam_g2", file) && matched("fam", file)) << file << "\n" << yara.out;
  }
  EXPECT_FALSE(Contains(yara.out, built.odd)) << yara.out;
  const BinaryResult clamscan =
      RunTool({"clamscan", "--no-summary", "-d", dir / "f.ndb", "-r", dir / "family"});
  // clamscan adds .UNOFFICIAL to the names of signatures that come from a database without an
  // official signature, such as f.ndb.
  for (const std::string& file : built.x64) {
    EXPECT_TRUE(Contains(clamscan.out, file + ": fam_g1.UNOFFICIAL FOUND")) << clamscan.out;
  }
  for (const std::string& file : built.x86) {
    EXPECT_TRUE(Contains(clamscan.out, file + ": fam_g2.UNOFFICIAL FOUND")) << clamscan.out;
  }
  // The OK line shows that the odd file was scanned and not matched; the mere lack of a FOUND line
  // would also fit a file that was skipped.
  EXPECT_TRUE(Contains(clamscan.out, built.odd + ": OK")) << clamscan.out;

  // jq flattens three facts into one line: the group names, the number of files in each group and
  // the paths left out.
  const BinaryResult json = RunTool(
      {"jq", "-r", "[.groups[].name, (.groups[].files | length), .left_out[]] | join(\" \")",
       dir / "f.json"});
  EXPECT_EQ(json.out, "fam_g1 fam_g2 3 2 " + built.odd + "\n") << json.err;
  // Each group on the page: its signature side by side, rule, self-tests and leave-one-out.
  ExpectSoundPage(dir, "f.html", "f.json");

  // Unnamed, the rules of PE32 and PE64 groups claim neither word size.
  const BinaryResult unnamed =
      RunCorvelan(Words({"/NOCFG", "/NOPAS", "--yara=d.yar", "--groups"}, built), options);
  ASSERT_EQ(unnamed.exitCode, 0) << unnamed.out;
  // Without --rule-name the names hold eight hex digits. sed replaces them by a fixed word, so the
  // test does not depend on their value, and prints only the lines it changed. The result also
  // fixes the order: the group rules first, the rule for all groups last.
  const BinaryResult names =
      RunTool({"sed", "-n", "s/^rule PE_[0-9a-f]\\{8\\}/PE_hash/p", dir / "d.yar"});
  EXPECT_EQ(names.out, "PE_hash_g1\nPE_hash_g2\nPE_hash\n") << dir.read("d.yar");
}

// --search cannot read files of two modes as instructions: it keeps the
// start, and the files are compared from there as without it.
TEST(GroupsE2E, SearchOverTwoModesKeepsTheStartAndTheGroups) {
  TempDir dir;
  const TwoBuilds built = Build(dir);
  ASSERT_EQ(built.error, "");
  BinaryOptions options;
  options.directory = dir.path();
  const BinaryResult run = RunCorvelan(Words({"/NOCFG", "/NOPAS", "--yara=f.yar", "--groups",
                                              "--rule-name=fam", "--goodware=goodware", "--search"},
                                             built),
                                       options);
  // That --search cannot be applied is reported as a note; the run goes on and ends with 0.
  ASSERT_EQ(run.exitCode, 0) << run.out;
  EXPECT_TRUE(Contains(run.out, BulletLine("--search reads the code as instructions, which these "
                                           "files do not allow (the files hold code of different "
                                           "x86 modes); the start is kept")))
      << run.out;
  // The same text as without --search, down to the counts of 21 and 12 fixed bytes, so the start
  // did not move.
  EXPECT_TRUE(Contains(run.out, GroupLines(built))) << run.out;
  EXPECT_TRUE(
      Contains(run.out, BulletLine("fam: YARA rule matches 5 of 5 files, those of every group")))
      << run.out;
}

}  // namespace
}  // namespace corvelan::testing
