#include "rules/signature_groups.h"

#include <bit>

namespace corvelan {

namespace {
struct Cover {
  bool Possible = false;
  int Groups = 0;
  std::size_t Fixed = 0;
  FileSet Last = 0;  // the group that holds the set's first file

  bool betterThan(const Cover& other) const {
    if (!other.Possible) return Possible;
    if (Groups != other.Groups) return Groups < other.Groups;
    return Fixed > other.Fixed;
  }
};
}  // namespace

SignatureGroups FindSignatureGroups(
    int files, const std::function<std::optional<std::size_t>(FileSet)>& fixedOf,
    std::size_t least) {
  const FileSet all = (FileSet{1} << files) - 1;
  std::vector<std::size_t> fixed(std::size_t{all} + 1, 0);
  std::vector<bool> strong(std::size_t{all} + 1, false);
  // Sets that no strong set holds; a set's parts come before it in this order.
  std::vector<bool> hopeless(std::size_t{all} + 1, false);
  for (FileSet set = 1; set <= all; ++set) {
    if (std::popcount(set) < 2) continue;
    for (FileSet rest = set; rest != 0 && !hopeless[set]; rest &= rest - 1) {
      hopeless[set] = hopeless[set ^ (rest & (~rest + 1))];
    }
    if (hopeless[set]) continue;
    const std::optional<std::size_t> found = fixedOf(set);
    hopeless[set] = !found;
    fixed[set] = found.value_or(0);
    strong[set] = fixed[set] >= least;
  }
  // The best exact cover of every set by strong groups, built from smaller
  // sets: the group that holds a set's first file, and the best cover of the rest.
  std::vector<Cover> best(std::size_t{all} + 1);
  best[0].Possible = true;
  for (FileSet set = 1; set <= all; ++set) {
    const FileSet first = set & (~set + 1);
    const FileSet rest = set ^ first;
    // Every subset of the rest, the first file added: the groups it can lead.
    for (FileSet part = rest;; part = (part - 1) & rest) {
      const FileSet group = part | first;
      const Cover& remainder = best[set ^ group];
      if (strong[group] && remainder.Possible) {
        const Cover candidate{true, remainder.Groups + 1, remainder.Fixed + fixed[group], group};
        if (candidate.betterThan(best[set])) best[set] = candidate;
      }
      if (part == 0) break;
    }
  }
  FileSet chosen = 0;
  for (FileSet set = 1; set <= all; ++set) {
    if (!best[set].Possible) continue;
    const int held = std::popcount(set);
    const int heldBefore = std::popcount(chosen);
    if (chosen == 0 || held > heldBefore ||
        (held == heldBefore && best[set].betterThan(best[chosen]))) {
      chosen = set;
    }
  }
  SignatureGroups result;
  if (chosen == 0) return result;
  for (FileSet set = chosen; set != 0; set ^= best[set].Last) {
    result.Groups.push_back(best[set].Last);
    result.Fixed.push_back(fixed[best[set].Last]);
  }
  result.LeftOut = all ^ chosen;
  return result;
}

std::vector<int> SlotsOf(FileSet set) {
  std::vector<int> slots;
  for (int k = 1; set != 0; ++k, set >>= 1) {
    if (set & 1) slots.push_back(k);
  }
  return slots;
}

}  // namespace corvelan
