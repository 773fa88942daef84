// tools/deps.sh against stand-ins for dpkg-query, apt-get, id and sudo that
// log what they were asked, so that no package is really installed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "testlib/binary_runner.h"

namespace corvelan::testing {
namespace {

// Installed: a, b, and wine32:i386 once i386 is added (FAKE_FOREIGN). Removed
// but configured: c. Unknown to dpkg: everything else.
const char* const DpkgQuery = R"(#!/bin/sh
shift 2
status=0
for p in "$@"; do
  case "$p" in
    a|b) echo "$p $p installed" ;;
    c) echo "$p $p config-files" ;;
    wine32:i386) [ -n "$FAKE_FOREIGN" ] && echo "wine32 wine32:i386 installed" ;;
    *) echo "dpkg-query: no packages found matching $p" >&2; status=1 ;;
  esac
done
exit $status
)";
// "$*" joins the arguments, so one call leaves one line in the log.
const char* const AptGet = "#!/bin/sh\necho \"apt-get $*\" >>\"$LOG\"\n";
// Logs its own name before it becomes the command it was given, so a "sudo" line stands right
// above the line of the command run through it.
const char* const Sudo = "#!/bin/sh\necho \"sudo\" >>\"$LOG\"\nexec \"$@\"\n";
const char* const Id = "#!/bin/sh\necho \"$FAKE_UID\"\n";
// Native amd64, foreign i386 once added (FAKE_FOREIGN).
const char* const Dpkg = R"(#!/bin/sh
case "$1" in
  --print-architecture) echo amd64 ;;
  --print-foreign-architectures) [ -n "$FAKE_FOREIGN" ] && echo "$FAKE_FOREIGN" ;;
  *) echo "dpkg $*" >>"$LOG" ;;
esac
exit 0
)";

// The constructor runs the script to its end; a test then compares the result and the log.
struct Deps {
  TempDir dir;
  BinaryResult result;

  Deps(const std::string& list, const std::string& uid, const std::string& foreign = "") {
    ::mkdir((dir / "bin").c_str(), 0755);
    for (const auto& [name, text] :
         {std::pair{"dpkg-query", DpkgQuery}, std::pair{"apt-get", AptGet}, std::pair{"sudo", Sudo},
          std::pair{"id", Id}, std::pair{"dpkg", Dpkg}}) {
      // The shell finds a command through PATH only if it is executable, hence the chmod after the
      // write.
      dir.write(std::string("bin/") + name, std::string(text));
      ::chmod((dir / (std::string("bin/") + name)).c_str(), 0755);
    }
    dir.write("list.txt", list);
    dir.write("log", "");
    BinaryOptions options;
    options.env = {{"PATH", dir / "bin" + ":" + std::getenv("PATH")},
                   {"LOG", dir / "log"},
                   {"FAKE_UID", uid},
                   {"FAKE_FOREIGN", foreign}};
    result = RunTool(
        {"bash", std::string(CORVELAN_SOURCE_DIR) + "/tools/deps.sh", dir / "list.txt"}, options);
  }
  std::string log() const { return dir.read("log"); }
};

// The comment and the blank line in the list name no package. Of the four names a and b are
// installed; c has only its configuration left and counts as missing, as does new-tool, for which
// the query fails without failing the script.
TEST(Deps, InstallsOnlyWhatIsMissingAndSaysSo) {
  const Deps deps("# the program\na\n\nc\nb\nnew-tool\n", "0");
  EXPECT_EQ(deps.result.exitCode, 0) << deps.result.err;
  EXPECT_EQ(deps.result.out, "deps: installing c new-tool\n");
  EXPECT_EQ(deps.log(), "apt-get update -q\napt-get install -y -q c new-tool\n");
}

TEST(Deps, DoesNothingWhenAllAreThere) {
  const Deps deps("a\nb\n", "0");
  EXPECT_EQ(deps.result.exitCode, 0) << deps.result.err;
  EXPECT_EQ(deps.result.out, "");
  // An empty log shows that not even the package lists were updated.
  EXPECT_EQ(deps.log(), "");
}

TEST(Deps, GoesThroughSudoWhenNotRoot) {
  const Deps deps("a\nnew-tool\n", "1000");
  EXPECT_EQ(deps.result.exitCode, 0) << deps.result.err;
  // Two "sudo" lines: update and install go through it separately.
  EXPECT_EQ(deps.log(), "sudo\napt-get update -q\nsudo\napt-get install -y -q new-tool\n");
}

TEST(Deps, AddsTheArchitectureOfAForeignPackageOnce) {
  // With no foreign architecture yet, wine32:i386 gets no line from the query and counts as
  // missing. The suffix of lib:amd64 is the native architecture, so i386 alone is added, and
  // before the update.
  const Deps fresh("a\nwine32:i386\nlib:amd64\n", "0");
  EXPECT_EQ(fresh.result.exitCode, 0) << fresh.result.err;
  EXPECT_EQ(fresh.log(),
            "dpkg --add-architecture i386\napt-get update -q\n"
            "apt-get install -y -q wine32:i386 lib:amd64\n");
  // Now i386 is there already: no dpkg line appears, wine32:i386 counts as installed and only
  // libc6:i386 is left to install.
  const Deps added("wine32:i386\nlibc6:i386\n", "1000", "i386");
  EXPECT_EQ(added.log(), "sudo\napt-get update -q\nsudo\napt-get install -y -q libc6:i386\n");
}

}  // namespace
}  // namespace corvelan::testing
