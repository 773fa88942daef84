// `make install` puts the program and its manual page where users look for them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "testlib/binary_runner.h"

namespace corvelan::testing {
namespace {

TEST(Install, ProgramAndManualPageUnderThePrefix) {
  TempDir prefix;
  const std::string build = std::filesystem::path(CorvelanBinary()).parent_path().string();
  const std::string command =
      "cmake --install '" + build + "' --prefix '" + prefix.path() + "' >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);

  struct stat program {};
  ASSERT_EQ(::stat((prefix / "bin/corvelan").c_str(), &program), 0);
  EXPECT_NE(program.st_mode & S_IXUSR, 0u);
  EXPECT_EQ(prefix.read("share/man/man1/corvelan.1").rfind(".TH CORVELAN 1 ", 0), 0u);
}

}  // namespace
}  // namespace corvelan::testing
