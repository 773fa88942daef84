// 16-bit DOS programs assembled by nasm around one shared start-up routine,
// for the search tests; the twenty others run on the same routine with code
// of their own.
#pragma once

#include <string>

#include "testlib/binary_runner.h"
#include "testlib/family_programs.h"

namespace corvelan::testing {

// Builds both sets under `dir` with nasm: F1.COM ... F6.COM in the family
// directory, G1.COM ... G20.COM in the goodware's.
FamilyPrograms BuildNasmPrograms(const TempDir& dir);

}  // namespace corvelan::testing
