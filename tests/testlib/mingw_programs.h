// Windows programs built by a real cross compiler for the goodware and
// search tests.
#pragma once

#include <string>

#include "testlib/binary_runner.h"
#include "testlib/family_programs.h"

namespace corvelan::testing {

// f1.exe ... f6.exe in the family directory.
using MingwPrograms = FamilyPrograms;

// Builds both sets under `dir` with `<toolchain>-w64-mingw32-gcc`.
MingwPrograms BuildMingwPrograms(const TempDir& dir, const std::string& toolchain);

// Builds `exe` from the C file `source` with `compiler` and `flags`, without
// a link time in its header; why it failed, "" when built.
std::string CompileMingw(const std::string& compiler, const std::vector<std::string>& flags,
                         const std::string& source, const std::string& exe);

}  // namespace corvelan::testing
