#include "testlib/mingw_programs.h"

#include <sys/stat.h>

namespace corvelan::testing {

namespace {
const char* const FamilySource = R"(#include <stdio.h>
#ifdef EXTRA
int extra(int x) { return x * 3 + 1; }
#endif
static int mix(int a, int b) { return (a * 31) ^ (b + K); }
int main(int argc, char **argv) {
  int v = 0;
  for (int i = 0; i < argc; ++i) v = mix(v, argv[i][0]);
#ifdef EXTRA
  v += extra(v);
#endif
  printf("%s %d\n", MSG, v);
  return v & 3;
}
)";

// Each member's differences from the first.
const char* const FamilyDefines[][3] = {
    {"-DK=7", "-DMSG=\"family\"", ""},         {"-DK=9", "-DMSG=\"family\"", ""},
    {"-DK=7", "-DMSG=\"other\"", ""},          {"-DK=7", "-DMSG=\"family\"", "-DEXTRA"},
    {"-DK=11", "-DMSG=\"family\"", "-DEXTRA"}, {"-DK=3", "-DMSG=\"x\"", ""},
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

std::string Compile(const std::string& compiler, const std::vector<std::string>& flags,
                    const std::string& source, const std::string& exe) {
  std::vector<std::string> argv = {compiler};
  for (const std::string& flag : flags) {
    if (!flag.empty()) argv.push_back(flag);
  }
  argv.insert(argv.end(), {"-o", exe, source});
  const BinaryResult built = RunTool(argv);
  return built.exitCode == 0 ? std::string() : compiler + ": " + built.err;
}
}  // namespace

MingwPrograms BuildMingwPrograms(const TempDir& dir, const std::string& toolchain) {
  MingwPrograms programs;
  const std::string compiler = toolchain + "-w64-mingw32-gcc";
  if (!OnPath(compiler)) {
    programs.error = compiler + " is not installed";
    return programs;
  }
  dir.write("family.c", FamilySource);
  for (std::size_t i = 0; i < std::size(FamilyDefines); ++i) {
    const std::string exe = dir / ("f" + std::to_string(i + 1) + ".exe");
    const auto& defines = FamilyDefines[i];
    programs.error =
        Compile(compiler, {"-O1", defines[0], defines[1], defines[2]}, dir / "family.c", exe);
    if (!programs.error.empty()) return programs;
    programs.family.push_back(exe);
  }
  programs.goodware = dir / "goodware";
  ::mkdir(programs.goodware.c_str(), 0755);
  for (int n = 1; n <= GoodwareCount; ++n) {
    const std::string name = "g" + std::to_string(n);
    dir.write(name + ".c", GoodwareSource(n));
    programs.error = Compile(compiler, {"-O" + std::to_string(n % 3)}, dir / (name + ".c"),
                             programs.goodware + "/" + name + ".exe");
    if (!programs.error.empty()) return programs;
  }
  return programs;
}

}  // namespace corvelan::testing
