// Inputs that share no signature may still be a few families that each do
// (one program built by two toolchains: two entry stubs). The grouping a
// rule per group needs: as many files as can be held in groups, in the
// fewest groups, each of at least two files whose common signature is strong.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace corvelan {

// A set of files: bit k - 1 stands for slot k.
using FileSet = std::uint32_t;

struct SignatureGroups {
  std::vector<FileSet> Groups;     // in the order of their first files
  std::vector<std::size_t> Fixed;  // each group's fixed bytes
  FileSet LeftOut = 0;             // the files no group holds
};

// `fixedOf` gives the fixed bytes of the common signature of a set of at
// least two files, or nothing when no set that holds it can reach `least`
// either (a bound that only falls as files are added, such as the positions
// at which all its files agree); such a set's supersets are not asked for.
// A group needs `least`. Among the groupings that hold the most files, the
// one of the fewest groups, then of the most fixed bytes in all; no group at
// all when no two files share `least`.
SignatureGroups FindSignatureGroups(
    int files, const std::function<std::optional<std::size_t>(FileSet)>& fixedOf,
    std::size_t least);

// The slots of a set, in order.
std::vector<int> SlotsOf(FileSet set);

}  // namespace corvelan
