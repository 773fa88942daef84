// Families built by real toolchains whose fourth member differs from the other
// three only in layout: where its code and data lie. The rule made from three
// by instructions must find the fourth with yara and clamscan; the rule made
// byte by byte must not, or the family shows nothing.
#include <gtest/gtest.h>

#include <iostream>
#include <ostream>
#include <string>
#include <vector>

#include "testlib/binary_runner.h"
#include "testlib/rule_checks.h"

namespace corvelan::testing {
namespace {

struct Member {
  std::string Name;
  std::string Source;              // written to Name + ".src"
  std::vector<std::string> Build;  // the command that makes it from there, in the test's directory
};

struct Family {
  std::string What;
  std::vector<std::string> Tools;  // that the builds need
  std::vector<Member> Members;     // three samples, then the fourth
  std::vector<std::string> Options;
  // Programs of the same toolchain from other sources: how many the rule
  // matches is reported, since a compiler's start-up code is the same in all.
  std::vector<Member> Others{};
};

void PrintTo(const Family& family, std::ostream* out) { *out << family.What; }

struct Scan {
  BinaryResult Run;
  bool Yara = false;
  bool Clamscan = false;
  int Others = 0;
};

// Four programs that differ in how much code lies before main's callees.
std::string MingwSource(int functions, int tag) {
  std::string source = "#include <stdio.h>\n";
  for (int i = 0; i < functions; ++i) {
    source += "int f" + std::to_string(i) + "(int x) { return x * " + std::to_string(i + 3) +
              " + " + std::to_string(tag) + "; }\n";
  }
  // Pages of code before the data move every RIP-relative reference.
  source += "__asm__(\".text\\n.fill " + std::to_string(functions * 4096) + ", 1, 0x90\");\n";
  return source + "int main(int argc, char **argv) { printf(\"%d\\n\", argc + " +
         std::to_string(tag) + "); return 0; }\n";
}

std::string OtherSource(int n) {
  return "#include <stdio.h>\n#include <string.h>\nint main(int argc, char **argv) {\n"
         "  size_t n = " +
         std::to_string(n) +
         ";\n  for (int i = 0; i < argc; ++i) n += strlen(argv[i]);\n"
         "  printf(\"%zu\\n\", n);\n  return 0;\n}\n";
}

// A DOS program whose near call and message move with the bytes between.
std::string ComSource(int gap) {
  return "org 100h\n"
         "start: mov ah, 30h\n int 21h\n call greet\n mov dx, msg\n mov ah, 9\n int 21h\n"
         " mov ax, 4C00h\n int 21h\n ret\n"
         "times " +
         std::to_string(gap) +
         " db 0\n"
         "greet: mov dl, 7\n mov ah, 2\n int 21h\n ret\n"
         "msg: db 'hello$'\n";
}

Scan MakeRulesAndScanTheFourth(const TempDir& dir, const Family& family, bool byteWildcards) {
  const std::string tag = byteWildcards ? "bytes" : "code";
  std::vector<std::string> args = {"/NOCFG", "/NOPAS", "/OVER", "--yara=" + dir / (tag + ".yar"),
                                   "--clamav=" + dir / (tag + ".ndb")};
  if (byteWildcards) args.push_back("--byte-wildcards");
  args.insert(args.end(), family.Options.begin(), family.Options.end());
  args.push_back("--");
  for (std::size_t i = 0; i < 3; ++i) args.push_back(dir / family.Members[i].Name);
  Scan scan{RunCorvelan(args, {.directory = dir.path()})};
  const std::string fourth = dir / family.Members[3].Name;
  const BinaryResult yara = RunTool({"yara", dir / (tag + ".yar"), fourth});
  EXPECT_EQ(yara.exitCode, 0) << yara.err;
  scan.Yara = yara.out.find(fourth) != std::string::npos;
  const BinaryResult clam =
      RunTool({"clamscan", "--no-summary", "-d", dir / (tag + ".ndb"), fourth});
  scan.Clamscan = clam.out.find(" FOUND") != std::string::npos;
  EXPECT_EQ(clam.exitCode, scan.Clamscan ? 1 : 0) << clam.out << clam.err;
  for (const Member& other : family.Others) {
    const BinaryResult hit = RunTool({"yara", dir / (tag + ".yar"), dir / other.Name});
    if (hit.out.find(other.Name) != std::string::npos) ++scan.Others;
  }
  return scan;
}

class InstructionRules : public ::testing::TestWithParam<Family> {};

TEST_P(InstructionRules, TheRuleFromThreeFindsTheFourthThatDiffersOnlyInLayout) {
  const Family& family = GetParam();
  for (const std::string& tool : family.Tools) {
    ASSERT_TRUE(OnPath(tool)) << tool << " is not installed";
  }
  for (const char* tool : {"yara", "clamscan"})
    ASSERT_TRUE(OnPath(tool)) << tool << " is not installed";
  TempDir dir;
  std::vector<Member> builds = family.Members;
  builds.insert(builds.end(), family.Others.begin(), family.Others.end());
  for (const Member& member : builds) {
    dir.write(member.Name + ".src", member.Source);
    const BinaryResult built = RunTool(member.Build, {.directory = dir.path()});
    ASSERT_EQ(built.exitCode, 0) << member.Name << ": " << built.err;
  }

  const Scan code = MakeRulesAndScanTheFourth(dir, family, false);
  ASSERT_EQ(code.Run.exitCode, 0) << code.Run.out;
  EXPECT_TRUE(code.Yara) << dir.read("code.yar");
  EXPECT_TRUE(code.Clamscan) << dir.read("code.ndb");
  ExpectReadableRule(dir / "code.yar", dir.path());

  const Scan bytes = MakeRulesAndScanTheFourth(dir, family, true);
  ASSERT_EQ(bytes.Run.exitCode, 0) << bytes.Run.out;
  EXPECT_FALSE(bytes.Yara) << dir.read("bytes.yar");
  EXPECT_FALSE(bytes.Clamscan) << dir.read("bytes.ndb");

  if (!family.Others.empty()) {
    const std::string hits =
        std::to_string(code.Others) + " of " + std::to_string(family.Others.size());
    RecordProperty("same_toolchain_matches", hits);
    std::cout << family.What << ": the rule matches " << hits
              << " programs of the same toolchain built from other sources; byte by byte "
              << bytes.Others << "\n";
  }
}

// gcc takes the language from the file name: "-x c" says it for the .src file.
Member Mingw(const std::string& compiler, const std::string& name, const std::string& source,
             const std::string& flags) {
  std::vector<std::string> build = {compiler, "-O1",  "-x", "c", name + ".src",
                                    "-x",     "none", "-o", name};
  if (!flags.empty()) build.push_back(flags);
  return {name, source, build};
}

std::vector<Member> MingwMembers(const std::string& compiler,
                                 const std::vector<std::string>& flags) {
  std::vector<Member> members;
  for (int i = 0; i < 4; ++i) {
    members.push_back(Mingw(compiler, "p" + std::to_string(i + 1) + ".exe",
                            MingwSource(i == 3 ? 18 : i, i),
                            flags.empty() ? "" : flags[static_cast<std::size_t>(i)]));
  }
  return members;
}

std::vector<Member> OtherMingwPrograms(const std::string& compiler) {
  std::vector<Member> others;
  for (int i = 0; i < 3; ++i) {
    others.push_back(
        Mingw(compiler, "other" + std::to_string(i + 1) + ".exe", OtherSource(i * 7), ""));
  }
  return others;
}

std::vector<Member> ComMembers() {
  std::vector<Member> members;
  const int gaps[] = {1, 2, 3, 0x123};
  for (int i = 0; i < 4; ++i) {
    const std::string name = "dos" + std::to_string(i + 1) + ".com";
    members.push_back({name, ComSource(gaps[i]), {"nasm", "-f", "bin", "-o", name, name + ".src"}});
  }
  return members;
}

// i686 programs without base relocations at other image bases: the absolute
// addresses in their code differ. The entry only jumps on: the rule follows
// the jump as the first run's line proposes.
const std::string NoRelocations = "-Wl,--disable-dynamicbase,--disable-reloc-section,--image-base=";

INSTANTIATE_TEST_SUITE_P(
    Families, InstructionRules,
    ::testing::Values(
        Family{"x86-64 mingw programs, data pages apart",
               {"x86_64-w64-mingw32-gcc"},
               MingwMembers("x86_64-w64-mingw32-gcc", {}),
               {},
               OtherMingwPrograms("x86_64-w64-mingw32-gcc")},
        Family{"i686 mingw programs without relocations at other bases",
               {"i686-w64-mingw32-gcc"},
               MingwMembers("i686-w64-mingw32-gcc",
                            {NoRelocations + "0x400000", NoRelocations + "0x410000",
                             NoRelocations + "0x420000", NoRelocations + "0x1000000"}),
               {"/MACRO10r"},
               OtherMingwPrograms("i686-w64-mingw32-gcc")},
        Family{"DOS programs whose near call and message move", {"nasm"}, ComMembers(), {}}),
    [](const ::testing::TestParamInfo<Family>& info) {
      return std::string(info.index == 0 ? "Mingw64" : info.index == 1 ? "Mingw32" : "DosCom");
    });

}  // namespace
}  // namespace corvelan::testing
