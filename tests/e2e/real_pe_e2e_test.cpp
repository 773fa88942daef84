// Packed Windows programs from Debian's clamav-testfiles, whose headers take
// the loader's liberties: a section whose raw-data pointer is 1 (clam.exe) and
// a PE header inside the DOS header (clam-upack.exe). The start position must
// be the file offset pefile gives for the entry point.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "testlib/binary_runner.h"

namespace corvelan::testing {
namespace {

const std::string TestFiles = "/usr/share/clamav-testfiles/";
// pefile comes as a Debian package for the system's own interpreter.
const std::string Python = "/usr/bin/python3";

const char* const OracleScript =
    "import sys, pefile\n"
    "pe = pefile.PE(sys.argv[1], fast_load=True)\n"
    "print(pe.get_offset_from_rva(pe.OPTIONAL_HEADER.AddressOfEntryPoint))\n";

class PackedPe : public ::testing::TestWithParam<std::string> {};

TEST_P(PackedPe, StartsWherePefileMapsTheEntryPoint) {
  const std::string path = TestFiles + GetParam();
  ASSERT_TRUE(std::ifstream(path).good())
      << path << " is missing: install the Debian package clamav-testfiles";
  const BinaryResult oracle = RunTool({Python, "-c", OracleScript, path});
  ASSERT_EQ(oracle.exitCode, 0) << "pefile (Debian package python3-pefile) failed: " << oracle.err;
  long expected = -1;
  std::istringstream(oracle.out) >> expected;

  const BinaryResult run = RunCorvelan({"/NOCFG", "/EXT", "/NOPAS", "--", path, path});
  ASSERT_EQ(run.exitCode, 0) << run.out;
  EXPECT_NE(run.out.find(path + ": is a portable executable"), std::string::npos) << run.out;
  EXPECT_EQ(FirstStartPosition(run.out), expected) << run.out;
}

INSTANTIATE_TEST_SUITE_P(ClamavTestFiles, PackedPe, ::testing::Values("clam.exe", "clam-upack.exe"),
                         [](const auto& info) {
                           std::string name = info.param;
                           for (char& c : name) {
                             if (c == '.' || c == '-') c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace corvelan::testing
