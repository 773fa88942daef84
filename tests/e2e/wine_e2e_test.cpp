// The Windows build, run under wine, against the Linux build on the same
// files: the same console bytes once wine's drive Z: paths are written the
// Linux way, the same exit codes, the same Pascal file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "testlib/binary_runner.h"
#include "testlib/messages.h"
#include "testlib/page_checks.h"
#include "testlib/pty_session.h"

namespace corvelan::testing {
namespace {

// Where make windows puts the two builds.
const std::string WindowsBuild = CORVELAN_SOURCE_DIR "/build-win64";
const std::string WindowsBinary = WindowsBuild + "/corvelan.exe";
const std::string Windows32Binary = CORVELAN_SOURCE_DIR "/build-win32/corvelan.exe";
const std::string Compiler = "x86_64-w64-mingw32-gcc";
// What wine runs a 32-bit program with.
const std::string Wine32Loader = "/usr/lib/wine/wine";

// Fails, rather than skips, when a tool the comparison needs is missing.
void RequireTools() {
  ASSERT_TRUE(OnPath("wine")) << "wine is not installed (Debian packages wine and wine64)";
  ASSERT_TRUE(OnPath(Compiler)) << Compiler << " is not installed (g++-mingw-w64-x86-64)";
  ASSERT_TRUE(std::filesystem::exists(Wine32Loader))
      << "32-bit wine is not installed (Debian package wine32:i386)";
  for (const std::string& binary : {WindowsBinary, Windows32Binary}) {
    ASSERT_TRUE(std::filesystem::exists(binary))
        << binary << " is missing: make windows builds it with mingw-w64";
  }
}

// A prefix of the build's own, made on the first run, so that the user's is
// never touched; the one the Win32 platform tests run in (see Makefile).
const std::map<std::string, std::string> WineEnvironment = {
    {"WINEPREFIX", WindowsBuild + "/wineprefix-wow64"}, {"WINEDEBUG", "-all"}};

std::vector<std::string> UnderWine(const std::vector<std::string>& args,
                                   const std::string& binary = WindowsBinary) {
  std::vector<std::string> command{"wine", binary};
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

BinaryResult RunUnderWine(const std::vector<std::string>& args, BinaryOptions options,
                          const std::string& binary = WindowsBinary) {
  options.env.insert(WineEnvironment.begin(), WineEnvironment.end());
  return RunTool(UnderWine(args, binary), options);
}

// Wine shows the Linux root as drive Z: with backslashes: "Z:\tmp\x\SUB\A.EXE"
// becomes "/tmp/x/SUB/A.EXE" again.
std::string AsLinuxPaths(std::string text, const std::string& directory) {
  std::string windows = "Z:" + directory;
  for (char& c : windows) {
    if (c == '/') c = '\\';
  }
  for (std::size_t at = text.find(windows); at != std::string::npos; at = text.find(windows, at)) {
    text.replace(at, windows.size(), directory);
    at += directory.size();
    for (; at < text.size() && text.find_first_of("\" :\r\n", at) != at; ++at) {
      if (text[at] == '\\') text[at] = '/';
    }
  }
  return text;
}

// Wine's loader reports on standard error when it first makes its prefix.
std::string WithoutWineNotes(const std::string& err) {
  std::string kept;
  for (const std::string& line : Lines(err)) {
    if (line.rfind("wine: ", 0) != 0) kept += line + "\r\n";
  }
  return kept;
}

std::string Tail(const std::string& out) {
  return out.substr(out.size() - std::min<std::size_t>(out.size(), 600));
}

// Where two outputs part, so that a failure shows one line and not two listings.
std::string FirstDifference(const std::string& onWindows, const std::string& onLinux) {
  const std::vector<std::string> w = Lines(onWindows), l = Lines(onLinux);
  for (std::size_t i = 0; i < std::max(w.size(), l.size()); ++i) {
    const std::string a = i < w.size() ? w[i] : "(no line)";
    const std::string b = i < l.size() ? l[i] : "(no line)";
    if (a != b) return "line " + std::to_string(i + 1) + ":\n  windows: " + a + "\n  linux:   " + b;
  }
  return "only the line ends differ";
}

// Three small Windows programs whose start-up code differs only in addresses.
void BuildFamily(const TempDir& dir) {
  const std::string sources[] = {
      "#include <stdio.h>\nint main(void) { puts(\"a\"); return 0; }\n",
      "#include <stdio.h>\nint main(int c, char **v) { printf(\"%d %s\\n\", c, v[0]); }\n",
      "#include <string.h>\nint main(int c, char **v) { return (int)strlen(v[c - 1]); }\n",
  };
  const char names[] = {'a', 'b', 'c'};
  for (int i = 0; i < 3; ++i) {
    const std::string name(1, names[i]);
    dir.write(name + ".c", sources[i]);
    const std::string command =
        Compiler + " -O1 -o '" + (dir / (name + ".exe")) + "' '" + (dir / (name + ".c")) + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
}

TEST(WindowsBuildUnderWine, GivesTheLinuxBuildsOutputExitCodesAndPascalFile) {
  RequireTools();
  TempDir dir;
  BuildFamily(dir);
  if (HasFatalFailure()) return;
  // A mask's directory: matches in byte order of their names, which is neither
  // the order they were made in nor its reverse, and entries a DOS search
  // passes over: another extension, a directory, a dot name.
  const std::string a = dir.read("a.exe");
  dir.write("SUB/B.EXE", dir.read("b.exe"));
  dir.write("SUB/a.exe", a);
  dir.write("SUB/C.EXE", dir.read("c.exe"));
  dir.write("SUB/a.txt", a);
  dir.write("SUB/.c.exe", a);
  std::filesystem::create_directories(dir / "SUB/D.EXE");
  std::string absolute = "Z:" + dir.path() + "/SUB/A.EXE";
  for (char& c : absolute) {
    if (c == '/') c = '\\';
  }

  struct Case {
    std::vector<std::string> args;
    int exitCode;
    bool dosConsole = true;
  };
  const std::string pasOption = "/NAMESIG.INC";
  const Case cases[] = {
      {{"/NOCFG", "/EXT", "/OVER", pasOption, "a.exe", "b.exe", "c.exe"}, 0},
      {{"/NOCFG", "/OVER", pasOption, "a.exe", "b.exe", "c.exe"}, 0, false},
      {{"/NOCFG", "/NOPAS", "/DIFF", "a.exe", "b.exe"}, 0},
      {{"/NOCFG", "/NOPAS", "/EXT", "SUB\\*.EXE"}, 0},
      {{"/NOCFG", "/NOPAS", "/BIN", "/STOPB64", "a.exe", "b.exe"}, 0},
      // A drive and the wrong case: native on Windows, mapped on Linux.
      {{"/NOCFG", "/NOPAS", absolute, "sub\\b.exe"}, 0},
      {{"/NOCFG", "/SETIP65536", "a.exe"}, 149},
      // The host layer's words: long options and "--".
      {{"/NOCFG", "/NOPAS", "--", "a.exe", "b.exe"}, 0},
      {{"--help"}, 0},
      {{"--bogus", "a.exe"}, 149},
      {{"/NOCFG", "/NOPAS", "a.exe", "missing.exe"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    BinaryOptions options;
    options.directory = dir.path();
    options.dosConsole = c.dosConsole;
    const BinaryResult onLinux = RunCorvelan(c.args, options);
    const std::string onLinuxPas = dir.read("SIG.INC");
    std::filesystem::remove(dir / "SIG.INC");
    const bool writesPas = std::find(c.args.begin(), c.args.end(), pasOption) != c.args.end();
    EXPECT_EQ(onLinuxPas.empty(), !writesPas);
    const BinaryResult onWindows = RunUnderWine(c.args, options);
    EXPECT_EQ(onLinux.exitCode, c.exitCode) << Tail(onLinux.out);
    EXPECT_EQ(onWindows.exitCode, c.exitCode) << Tail(onWindows.out);
    const std::string out = AsLinuxPaths(onWindows.out, dir.path());
    EXPECT_TRUE(out == onLinux.out) << "standard output, " << FirstDifference(out, onLinux.out);
    const std::string err = AsLinuxPaths(WithoutWineNotes(onWindows.err), dir.path());
    EXPECT_TRUE(err == onLinux.err) << "standard error, " << FirstDifference(err, onLinux.err);
    EXPECT_EQ(dir.read("SIG.INC"), onLinuxPas);
    std::filesystem::remove(dir / "SIG.INC");
  }

  // The rule files are the Linux build's to the byte, and so are the --disasm
  // text and the lines of the YARA self-test, leave-one-out and --scan.
  // libclamav is Linux's only: where Linux tells its ClamAV check, Windows
  // says it has none. The samples' hashes come from OpenSSL on Linux and from
  // the system's CNG on Windows, and must agree; the date is fixed.
  const std::vector<std::string> rules = {
      "/NOCFG",       "/NOPAS",     "--rule-name=R", "--yara=R.YAR", "--clamav=R.NDB",
      "--peid=R.TXT", "--scan=SUB", "--scan=a.exe",  "--disasm",     "SUB\\*.EXE"};
  const std::string ruleFiles[] = {"R.YAR", "R.NDB", "R.TXT"};
  BinaryOptions in;
  in.directory = dir.path();
  in.env = {{"SOURCE_DATE_EPOCH", "1766534400"}};
  const BinaryResult onLinux = RunCorvelan(rules, in);
  ASSERT_EQ(onLinux.exitCode, 0) << Tail(onLinux.out);
  std::map<std::string, std::string> onLinuxRules;
  for (const std::string& name : ruleFiles) {
    onLinuxRules[name] = dir.read(name);
    EXPECT_FALSE(onLinuxRules[name].empty()) << name;
    std::filesystem::remove(dir / name);
  }
  EXPECT_NE(onLinuxRules["R.YAR"].find("        hash = \""), std::string::npos);
  std::string expected = onLinux.out;
  for (const std::string& line :
       {BulletLine("YARA rule matches 3 of 3 files at their start positions"),
        BulletLine("leave-one-out: 3 of 3 files are matched by the rule "
                   "made without them, a weak estimate from fewer than 5 files"),
        BulletLine("5 of 5 files under SUB match"), BulletLine("1 of 1 files under a.exe match")}) {
    EXPECT_NE(expected.find(line), std::string::npos) << line << Tail(expected);
  }
  const std::string clamavCheck = BulletLine("ClamAV signature matches 3 of 3 files");
  const std::size_t clamavAt = expected.find(clamavCheck);
  ASSERT_NE(clamavAt, std::string::npos) << Tail(expected);
  expected.replace(clamavAt, clamavCheck.size(),
                   BulletLine("ClamAV check not available in this build"));
  // Both builds, the 32-bit one with its own libraries.
  for (const std::string& binary : {WindowsBinary, Windows32Binary}) {
    SCOPED_TRACE(binary);
    const BinaryResult withRules = RunUnderWine(rules, in, binary);
    EXPECT_EQ(withRules.exitCode, 0) << Tail(withRules.out);
    // The files --scan found are named with the native separator.
    std::string out = AsLinuxPaths(withRules.out, dir.path());
    for (std::size_t at = out.find("\nSUB\\"); at != std::string::npos;
         at = out.find("\nSUB\\", at)) {
      out[at + 4] = '/';
    }
    EXPECT_TRUE(out == expected) << "rule run, " << FirstDifference(out, expected);
    for (const std::string& name : ruleFiles) {
      EXPECT_EQ(dir.read(name), onLinuxRules[name]) << name;
      std::filesystem::remove(dir / name);
    }
  }

  // Where paths begin with a drive, a word that begins with "/" is a switch even
  // when it holds a further "/", as on DOS.
  BinaryOptions options;
  options.directory = dir.path();
  const BinaryResult slash =
      RunUnderWine({"/NOCFG", "/NOPAS", "/x/a.exe", "a.exe", "b.exe"}, options);
  EXPECT_EQ(slash.exitCode, 0) << Tail(slash.out);
  EXPECT_NE(slash.out.find(BulletLine("Unknown option /x/a.exe ignored")), std::string::npos)
      << Tail(slash.out);
}

// The Windows build writes the same JSON document as the Linux build: every
// value but the paths, which each names its own way.
TEST(WindowsBuildUnderWine, WritesTheJsonOfTheLinuxBuild) {
  RequireTools();
  ASSERT_TRUE(OnPath("jq")) << "jq (Debian: jq) is needed to read the JSON document";
  TempDir dir;
  BuildFamily(dir);
  if (HasFatalFailure()) return;
  // Goodware that the rule matches once: the set's digest and the hit's
  // SHA-256 are the same whichever build hashed them.
  dir.write("GOOD/A.EXE", dir.read("a.exe"));
  dir.write("GOOD/NOTE.TXT", "not a program");
  const std::vector<std::string> args = {
      "/NOCFG",          "--yara=R.YAR", "--json=RUN.JSON", "--disasm",
      "--goodware=GOOD", "a.exe",        "b.exe",           "c.exe"};
  // What both must agree on, paths left out.
  const std::string values =
      "[.schema, .arguments, [.inputs[] | del(.path)], [.rules[] | del(.path)], .signature, "
      "[.verdicts[] | del(.file)], (.leave_one_out | del(.missed)), .warnings, .exit_status, "
      "(.goodware | .hits |= map(del(.path)))]";
  BinaryOptions in;
  in.directory = dir.path();
  in.env = {{"SOURCE_DATE_EPOCH", "1766534400"}};
  const BinaryResult onLinux = RunCorvelan(args, in);
  ASSERT_EQ(onLinux.exitCode, 0) << Tail(onLinux.out);
  const BinaryResult linuxValues = RunTool({"jq", "-c", values, dir / "RUN.JSON"});
  ASSERT_EQ(linuxValues.exitCode, 0) << linuxValues.err;
  const BinaryResult shape = RunTool(
      {"jq", "-e",
       "([.inputs[].start | numbers] | length == 3) and .goodware.files == 2 and "
       "(.goodware.set | test(\"^xxh128:[0-9a-f]{32}$\")) and (.goodware.hits | length) == 1",
       dir / "RUN.JSON"});
  EXPECT_EQ(shape.exitCode, 0) << dir.read("RUN.JSON");
  for (const std::string& binary : {WindowsBinary, Windows32Binary}) {
    SCOPED_TRACE(binary);
    std::filesystem::remove(dir / "R.YAR");
    std::filesystem::remove(dir / "RUN.JSON");
    const BinaryResult onWindows = RunUnderWine(args, in, binary);
    ASSERT_EQ(onWindows.exitCode, 0) << Tail(onWindows.out);
    const BinaryResult windowsValues = RunTool({"jq", "-c", values, dir / "RUN.JSON"});
    ASSERT_EQ(windowsValues.exitCode, 0) << windowsValues.err << dir.read("RUN.JSON");
    EXPECT_EQ(windowsValues.out, linuxValues.out);
    // Its paths are the Windows names of the same files.
    const BinaryResult paths = RunTool({"jq", "-r", ".inputs[].path", dir / "RUN.JSON"});
    EXPECT_EQ(AsLinuxPaths(paths.out, dir.path()),
              dir / "a.exe\n" + dir / "b.exe\n" + dir / "c.exe\n");
  }
}

// The Windows builds' page opens in the browser as the Linux build's does,
// and shows the values of their own JSON document.
TEST(WindowsBuildUnderWine, WritesAPageTheBrowserShowsAsItsJson) {
  RequireTools();
  TempDir dir;
  BuildFamily(dir);
  if (HasFatalFailure()) return;
  const std::vector<std::string> args = {
      "/NOCFG", "--yara=R.YAR", "--html=RUN.HTM", "--json=RUN.JSON", "a.exe", "b.exe", "c.exe"};
  for (const std::string& binary : {WindowsBinary, Windows32Binary}) {
    SCOPED_TRACE(binary);
    for (const std::string name : {"R.YAR", "RUN.HTM", "RUN.JSON"})
      std::filesystem::remove(dir / name);
    const BinaryResult onWindows = RunUnderWine(args, {.directory = dir.path()}, binary);
    ASSERT_EQ(onWindows.exitCode, 0) << Tail(onWindows.out);
    ExpectSoundPage(dir, "RUN.HTM", "RUN.JSON");
  }
}

// On a terminal wine gives the program a console: keys come as console input
// events, and Ctrl-C reaches the control handler, which ends the run with 255.
TEST(WindowsBuildUnderWine, ConsoleKeysAndCtrlC) {
  RequireTools();
  const std::string prompt = "Your selection: ( )";
  {
    PtySession session(UnderWine({"/NOHEAD"}), std::nullopt, WineEnvironment);
    session.waitFor(prompt);
    session.press("1");
    session.waitFor("Available options:");
    session.waitFor(prompt);
    session.press("\x03");
    EXPECT_EQ(session.finish(), 255) << session.out();
  }
  {
    // A cursor key has no character: the menu takes it as any other key and ends.
    PtySession session(UnderWine({"/NOHEAD"}), std::nullopt, WineEnvironment);
    session.waitFor(prompt);
    session.press("\x1B[A");
    EXPECT_EQ(session.finish(), 1) << session.out();
    EXPECT_EQ(session.out().find("Available"), std::string::npos);
  }
}

// libyara and Zydis are built in from the source packages make windows
// fetched; Zydis is the Linux build's own version, libclamav is not ported.
TEST(WindowsBuildUnderWine, VersionNamesTheLibrariesBuiltIn) {
  RequireTools();
  std::ifstream fetched(CORVELAN_SOURCE_DIR "/build-winsources/yara.version");
  std::string yara;
  ASSERT_TRUE(std::getline(fetched, yara)) << "make windows fetches the libyara sources";
  yara = yara.substr(0, yara.find('-'));  // without the Debian revision
  for (const std::string& binary : {WindowsBinary, Windows32Binary}) {
    SCOPED_TRACE(binary);
    const BinaryResult version = RunUnderWine({"--version"}, BinaryOptions{}, binary);
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "Corvelan " CORVELAN_VERSION "\r\nlibyara " + yara +
                               "\r\nZydis " CORVELAN_ZYDIS_VERSION "\r\n");
  }
}

// Both executables run on a bare Windows: static C++ runtime, threads and all.
TEST(WindowsBuild, NeedsNoDllBeyondTheSystems) {
  const std::set<std::string> system = {"advapi32.dll", "bcrypt.dll", "kernel32.dll", "msvcrt.dll",
                                        "shell32.dll"};
  const std::pair<std::string, std::string> builds[] = {
      {WindowsBinary, "x86_64-w64-mingw32-objdump"},
      {Windows32Binary, "i686-w64-mingw32-objdump"},
  };
  for (const auto& [binary, objdump] : builds) {
    SCOPED_TRACE(binary);
    ASSERT_TRUE(OnPath(objdump)) << objdump << " is not installed (binutils-mingw-w64)";
    ASSERT_TRUE(std::filesystem::exists(binary)) << binary << " is missing: run make windows";
    const BinaryResult dump = RunTool({objdump, "-p", binary});
    ASSERT_EQ(dump.exitCode, 0) << dump.err;
    std::set<std::string> needed;
    const std::string marker = "DLL Name: ";
    for (const std::string& line : Lines(dump.out)) {
      const std::size_t at = line.find(marker);
      if (at == std::string::npos) continue;
      std::string name = line.substr(at + marker.size());
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      needed.insert(name);
    }
    EXPECT_TRUE(needed.count("kernel32.dll")) << "no import table found";
    for (const std::string& name : needed) EXPECT_TRUE(system.count(name)) << name;
  }
}

}  // namespace
}  // namespace corvelan::testing
