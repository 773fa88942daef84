// `make install` puts the program, its manual page and its bash completion
// where users and their shells look for them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "testlib/binary_runner.h"

namespace corvelan::testing {
namespace {

// Both tests begin here: the build tree that holds the tested binary is installed under a
// temporary prefix, and they then inspect or run what landed there. The single quotes keep a path
// with spaces in one piece, though not a path that itself holds a single quote. Only standard
// output is dropped, so cmake's errors still show.
bool InstallInto(const TempDir& prefix) {
  const std::string build = std::filesystem::path(CorvelanBinary()).parent_path().string();
  const std::string command =
      "cmake --install '" + build + "' --prefix '" + prefix.path() + "' >/dev/null";
  return std::system(command.c_str()) == 0;
}

TEST(Install, ProgramAndManualPageUnderThePrefix) {
  TempDir prefix;
  ASSERT_TRUE(InstallInto(prefix));

  struct stat program {};
  ASSERT_EQ(::stat((prefix / "bin/corvelan").c_str(), &program), 0);
  EXPECT_NE(program.st_mode & S_IXUSR, 0u);
  // rfind with position 0 can match only at the start, so the page must open with this header.
  EXPECT_EQ(prefix.read("share/man/man1/corvelan.1").rfind(".TH CORVELAN 1 ", 0), 0u);

  // Stripped: no symbol table, no debugging sections.
  ASSERT_TRUE(OnPath("readelf")) << "readelf (Debian: binutils) is needed";
  const BinaryResult sections = RunTool({"readelf", "-S", "-W", prefix / "bin/corvelan"});
  ASSERT_EQ(sections.exitCode, 0) << sections.err;
  // A .dynsym section would still pass, since its name does not contain .symtab.
  EXPECT_EQ(sections.out.find(".symtab"), std::string::npos);
  EXPECT_EQ(sections.out.find(".debug_"), std::string::npos);
}

TEST(Install, BashCompletionOffersLongOptionsSwitchesAndFiles) {
  TempDir prefix;
  ASSERT_TRUE(InstallInto(prefix));
  // The only file in the working directory, so FAM and FA each have one possible completion.
  prefix.write("work/FAMILY1.EXE", std::string("MZ"));
  // What bash hands the function when Tab is pressed after `line`.
  const std::string complete =
      "source '" + prefix.path() +
      "/share/bash-completion/completions/corvelan'\n"
      "t() { COMP_LINE=$1; COMP_POINT=${#1}; read -ra COMP_WORDS <<<\"$1\";\n"
      "  [[ $1 == *' ' ]] && COMP_WORDS+=('');\n"
      "  COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMPREPLY=(); _corvelan; echo \"${COMPREPLY[*]}\"; "
      "}\n"
      "t 'corvelan --ya'; t 'corvelan --yara=FAM'; t 'corvelan /pasl'; t 'corvelan -EX';\n"
      "t 'corvelan /EXT FA'; t 'corvelan -- --y'\n";
  BinaryOptions options;
  options.directory = prefix / "work";
  options.env["PATH"] = prefix.path() + "/bin:/usr/bin:/bin";
  const BinaryResult result = RunTool({"bash", "-c", complete}, options);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // One line per call of t, in order. The last is empty because after "--" the word --y is a file
  // name's beginning, and no file matches.
  EXPECT_EQ(Lines(result.out), (std::vector<std::string>{"--yara=", "FAMILY1.EXE", "/PASLEN",
                                                         "-EXT", "FAMILY1.EXE", ""}));
}

}  // namespace
}  // namespace corvelan::testing
