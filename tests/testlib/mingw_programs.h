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

}  // namespace corvelan::testing
