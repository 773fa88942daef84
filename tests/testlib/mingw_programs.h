// Windows programs built by a real cross compiler for the goodware and
// search tests: a family of six from one source with small differences (a
// constant, a string, an extra function), and twenty other programs of the
// same toolchain built from other sources.
#pragma once

#include <string>
#include <vector>

#include "testlib/binary_runner.h"

namespace corvelan::testing {

struct MingwPrograms {
  std::string error;                // why they could not be built; "" when built
  std::string familyDirectory;      // f1.exe ... f6.exe, nothing else
  std::vector<std::string> family;  // their paths
  std::string goodware;             // the directory of the twenty others
};

// Builds both sets under `dir` with `<toolchain>-w64-mingw32-gcc`.
MingwPrograms BuildMingwPrograms(const TempDir& dir, const std::string& toolchain);

}  // namespace corvelan::testing
