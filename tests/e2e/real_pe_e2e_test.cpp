// Packed Windows programs from Debian's clamav-testfiles, whose headers take
// the loader's liberties: a section whose raw-data pointer is 1 (clam.exe) and
// a PE header inside the DOS header (clam-upack.exe). The start position must
// be the file offset pefile gives for the entry point. Wine's own DLLs, some
// with the PE header at the end of the DOS header, give a broad check.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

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

// One line per file pefile reads: the entry offset, whether the PE header
// lies inside the DOS header (1 or 0), and the path.
const char* const DirectoryOracleScript =
    "import sys, os, pefile\n"
    "for name in sorted(os.listdir(sys.argv[1])):\n"
    "    path = os.path.join(sys.argv[1], name)\n"
    "    try:\n"
    "        pe = pefile.PE(path, fast_load=True)\n"
    "    except pefile.PEFormatError:\n"
    "        continue\n"
    "    offset = pe.get_offset_from_rva(pe.OPTIONAL_HEADER.AddressOfEntryPoint)\n"
    "    inside = pe.DOS_HEADER.e_lfanew <= pe.DOS_HEADER.e_cparhdr * 16\n"
    "    if offset is not None:\n"
    "        print(offset, int(inside), path)\n";

// The position a run reports with "start comparing at" for this file, or -1.
long StartOf(const std::string& out, const std::string& path) {
  const std::string marker = path + ": start comparing at [";
  const std::size_t at = out.find(marker);
  return at == std::string::npos ? -1 : std::stol(out.substr(at + marker.size()));
}

TEST(WineDlls, EveryEntryStartsWherePefileMapsIt) {
  const std::string directory = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows";
  const BinaryResult oracle = RunTool({Python, "-c", DirectoryOracleScript, directory});
  ASSERT_EQ(oracle.exitCode, 0) << "pefile (Debian package python3-pefile) on " << directory
                                << " (Debian package wine64) failed: " << oracle.err;
  std::vector<std::pair<std::string, long>> expected;
  int headersInside = 0;
  std::istringstream lines(oracle.out);
  long offset = 0;
  int inside = 0;
  std::string path;
  while (lines >> offset >> inside >> std::ws && std::getline(lines, path)) {
    expected.emplace_back(path, offset);
    headersInside += inside;
  }
  // Enough of them, and of the kind the header rule is about, to mean something.
  ASSERT_GE(expected.size(), 500u)
      << "Wine's DLLs (Debian package wine64) are missing in " << directory;
  EXPECT_GE(headersInside, 10);

  // Ten files a run, the most one run takes: all are portable executables.
  for (std::size_t first = 0; first < expected.size(); first += 10) {
    const std::size_t end = std::min(expected.size(), first + 10);
    std::vector<std::string> args = {"/NOCFG", "/EXT", "/NOPAS", "/STOPB1", "--"};
    for (std::size_t i = first; i < end; ++i) args.push_back(expected[i].first);
    const BinaryResult run = RunCorvelan(args);
    EXPECT_EQ(run.exitCode, 0) << run.out;
    for (std::size_t i = first; i < end; ++i) {
      EXPECT_EQ(StartOf(run.out, expected[i].first), expected[i].second) << expected[i].first;
    }
  }
}

}  // namespace
}  // namespace corvelan::testing
