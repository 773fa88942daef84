// Programs built by a real toolchain for the goodware and search tests: a
// family of six from one source with small differences (a constant, a
// string, an extra function), and twenty other programs of the same
// toolchain built from other sources.
#pragma once

#include <string>
#include <vector>

namespace corvelan::testing {

struct FamilyPrograms {
  std::string error;                // why they could not be built; "" when built
  std::string familyDirectory;      // the six members, nothing else
  std::vector<std::string> family;  // their paths
  std::string goodware;             // the directory of the twenty others
};

}  // namespace corvelan::testing
