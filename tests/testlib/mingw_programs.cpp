#include "testlib/mingw_programs.h"

#include <sys/stat.h>

namespace corvelan::testing {

namespace {
// The family's own code lies behind the compiler's start-up code: main and
// the function it calls first are the same in every member, what differs
// comes later (the constant, the string, the extra function).
const char* const FamilySource = R"(#include <stdio.h>
#define STR2(x) #x
#define STR(x) STR2(x)
__attribute__((noinline)) static unsigned checksum(const char *s) {
  unsigned h = 5381;
  while (*s) h = h * 33 + (unsigned char)*s++;
  return h;
}
#ifdef EXTRA
__attribute__((noinline)) int extra(int x) { return x * 3 + 1; }
#endif
int main(int argc, char **argv) {
  unsigned h = 0;
  for (int i = 0; i < argc; ++i) h ^= checksum(argv[i]);
  if (h == 0x12345678u) return 9;
  printf("%s %u\n", STR(MSG), h + K);
#ifdef EXTRA
  h += extra((int)h);
#endif
  return (int)(h & 3);
}
)";

// Each member's differences from the first.
const char* const FamilyDefines[][3] = {
    {"-DK=7", "-DMSG=family", ""},         {"-DK=9", "-DMSG=family", ""},
    {"-DK=7", "-DMSG=other", ""},          {"-DK=7", "-DMSG=family", "-DEXTRA"},
    {"-DK=11", "-DMSG=family", "-DEXTRA"}, {"-DK=3", "-DMSG=x", ""},
};

constexpr int GoodwareCount = 20;

// Program `n` of the goodware: its own loop, constants and optimisation level.
std::string GoodwareSource(int n) {
  const std::string id = std::to_string(n);
  return "#include <stdio.h>\n#include <string.h>\n"
         "int work" +
         id + "(const char *s) { int n = " + id + "; while (*s) n = n * " + std::to_string(n + 3) +
         " + *s++; return n; }\n"
         "int main(int argc, char **argv) {\n  int t = 0;\n"
         "  for (int i = 1; i < argc; ++i) t += work" +
         id + "(argv[i]) + (int)strlen(argv[i]) * " + id + ";\n  printf(\"g" + id +
         " %d\\n\", t);\n  return 0;\n}\n";
}

}  // namespace

std::string CompileMingw(const std::string& compiler, const std::vector<std::string>& flags,
                         const std::string& source, const std::string& exe) {
  // Without the link time in the header every build gives the same bytes,
  // so the goodware splits the same way in every test run.
  std::vector<std::string> argv = {compiler, "-Wl,--no-insert-timestamp"};
  for (const std::string& flag : flags) {
    if (!flag.empty()) argv.push_back(flag);
  }
  argv.insert(argv.end(), {"-o", exe, source});
  const BinaryResult built = RunTool(argv);
  return built.exitCode == 0 ? std::string() : compiler + ": " + built.err;
}
MingwPrograms BuildMingwPrograms(const TempDir& dir, const std::string& toolchain) {
  MingwPrograms programs;
  const std::string compiler = toolchain + "-w64-mingw32-gcc";
  if (!OnPath(compiler)) {
    programs.error = compiler + " is not installed";
    return programs;
  }
  dir.write("family.c", FamilySource);
  programs.familyDirectory = dir / "family";
  ::mkdir(programs.familyDirectory.c_str(), 0755);
  for (std::size_t i = 0; i < std::size(FamilyDefines); ++i) {
    const std::string exe = programs.familyDirectory + "/f" + std::to_string(i + 1) + ".exe";
    const auto& defines = FamilyDefines[i];
    programs.error =
        CompileMingw(compiler, {"-O1", defines[0], defines[1], defines[2]}, dir / "family.c", exe);
    if (!programs.error.empty()) return programs;
    programs.family.push_back(exe);
  }
  programs.goodware = dir / "goodware";
  ::mkdir(programs.goodware.c_str(), 0755);
  for (int n = 1; n <= GoodwareCount; ++n) {
    const std::string name = "g" + std::to_string(n);
    dir.write(name + ".c", GoodwareSource(n));
    programs.error = CompileMingw(compiler, {"-O" + std::to_string(n % 3)}, dir / (name + ".c"),
                                  programs.goodware + "/" + name + ".exe");
    if (!programs.error.empty()) return programs;
  }
  return programs;
}

}  // namespace corvelan::testing
