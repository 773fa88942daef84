/*
 * Checks the search that splits numbered files into separate groups sharing enough fixed bytes.
 * The first test answers the search's callback from small tables whose best grouping can be worked
 * out by hand. The second makes random files, tries the possible groupings by recursion and
 * compares scores, not groups, since groupings may tie. Both also count the callback's calls, so a
 * set asked for twice fails.
 */
#include "rules/signature_groups.h"

#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <vector>

namespace corvelan {
namespace {

// File k is bit k - 1, counted from 1, so Set({1, 3, 4}) is binary 1101.
constexpr FileSet Set(std::initializer_list<int> slots) {
  FileSet set = 0;
  for (const int k : slots) set |= FileSet{1} << (k - 1);
  return set;
}

TEST(SignatureGroups, TheFewestGroupsThatHoldTheMostFiles) {
  // The groups are compared as a list, so their order counts: here they go by lowest file number.
  // With {1, 2} and {3, 4} at 10 each against {1, 3} and {2, 4} at 15 each, both hold four files
  // in two groups, and 30 beats 20.
  const struct Case {
    const char* what;
    int files;
    std::map<FileSet, std::size_t> fixed;  // any other set: 0
    std::vector<FileSet> groups;
    FileSet leftOut;
  } cases[] = {
      {"two toolchains, their files interleaved",
       5,
       {{Set({1, 3, 4}), 20},
        {Set({1, 3}), 21},
        {Set({1, 4}), 20},
        {Set({3, 4}), 22},
        {Set({2, 5}), 12}},
       {Set({1, 3, 4}), Set({2, 5})},
       0},
      {"a file that shares nothing with the others is left out",
       4,
       {{Set({1, 2, 3}), 9}, {Set({1, 2}), 9}, {Set({1, 3}), 9}, {Set({2, 3}), 9}},
       {Set({1, 2, 3})},
       Set({4})},
      {"one group of weaker bytes beats two strong ones",
       4,
       {{Set({1, 2, 3, 4}), 8}, {Set({1, 2}), 30}, {Set({3, 4}), 30}},
       {Set({1, 2, 3, 4})},
       0},
      {"more files held beats fewer groups",
       4,
       {{Set({1, 2}), 8}, {Set({3, 4}), 8}, {Set({1, 2, 3}), 40}},
       {Set({1, 2}), Set({3, 4})},
       0},
      {"of as many groups, the one of the most fixed bytes",
       4,
       {{Set({1, 2}), 10}, {Set({3, 4}), 10}, {Set({1, 3}), 15}, {Set({2, 4}), 15}},
       {Set({1, 3}), Set({2, 4})},
       0},
      {"a chain of pairs: the first pair, the last file left out",
       3,
       {{Set({1, 2}), 10}, {Set({2, 3}), 10}},
       {Set({1, 2})},
       Set({3})},
      {"below the least no group", 3, {{Set({1, 2}), 7}, {Set({2, 3}), 7}}, {}, 0},
      {"ten files in five pairs",
       10,
       {{Set({1, 6}), 8}, {Set({2, 7}), 8}, {Set({3, 8}), 8}, {Set({4, 9}), 8}, {Set({5, 10}), 8}},
       {Set({1, 6}), Set({2, 7}), Set({3, 8}), Set({4, 9}), Set({5, 10})},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int asked = 0;
    const SignatureGroups found = FindSignatureGroups(
        c.files,
        [&](FileSet set) {
          ++asked;
          EXPECT_GE(std::popcount(set), 2);
          const auto it = c.fixed.find(set);
          return it == c.fixed.end() ? std::size_t{0} : it->second;
        },
        8);
    EXPECT_EQ(found.Groups, c.groups);
    // Without groups the left-out set is expected to be empty, rather than to hold all the files.
    EXPECT_EQ(found.LeftOut, c.groups.empty() ? 0 : c.leftOut);
    ASSERT_EQ(found.Fixed.size(), c.groups.size());
    for (std::size_t g = 0; g < c.groups.size(); ++g) {
      EXPECT_EQ(found.Fixed[g], c.fixed.at(c.groups[g]));
    }
    // Each set's signature is made once.
    EXPECT_EQ(asked, (1 << c.files) - 1 - c.files);
  }
}

// Files made of a few random starts, each byte of a file changed at random,
// so that some sets agree often and some hardly: a set's signature holds at
// most the positions its files agree at, and as often fewer (masked
// operands), which is no bound for its supersets. The search, which skips
// the supersets of a set the agreement rules out, is checked against every
// grouping there is.
TEST(SignatureGroups, FindsTheBestOfAllGroupingsAndAsksNoSetTwice) {
  constexpr std::size_t Least = 8;
  constexpr std::size_t Length = 32;
  std::mt19937 random(22);
  for (int round = 0; round < 300; ++round) {
    const int files = 2 + round % 6;
    const FileSet all = (FileSet{1} << files) - 1;
    std::vector<std::vector<int>> starts(1 + round % 3);
    for (auto& start : starts) {
      for (std::size_t i = 0; i < Length; ++i) start.push_back(static_cast<int>(random() % 16));
    }
    std::vector<std::vector<int>> bytes;
    for (int k = 0; k < files; ++k) {
      bytes.push_back(starts[random() % starts.size()]);
      for (int& byte : bytes.back()) {
        if (random() % 3 == 0) byte = static_cast<int>(random() % 16);
      }
    }
    // Adding a file to a set can only lower this count, which is why supersets may be skipped. The
    // set must not be empty, as its first file is the one compared against.
    const auto agreeing = [&](FileSet set) {
      std::size_t count = 0;
      const std::vector<int> slots = SlotsOf(set);
      for (std::size_t i = 0; i < Length; ++i) {
        bool alike = true;
        for (const int k : slots) alike &= bytes[k - 1][i] == bytes[slots.front() - 1][i];
        count += alike;
      }
      return count;
    };
    std::map<FileSet, std::size_t> fixed;
    for (FileSet set = 1; set <= all; ++set) {
      const std::size_t most = agreeing(set);
      // A set agreeing at 12 positions may get 5 while a superset agreeing at 10 gets 9, so a low
      // number alone must not stop the search.
      fixed[set] = most == 0 ? 0 : random() % (most + 1);
    }
    std::map<FileSet, int> asked;
    const SignatureGroups found = FindSignatureGroups(
        files,
        [&](FileSet set) -> std::optional<std::size_t> {
          ++asked[set];
          // No value rules out the supersets as well; a number below Least rules out only this
          // set.
          if (agreeing(set) < Least) return std::nullopt;
          return fixed[set];
        },
        Least);
    const auto strong = [&](FileSet set) {
      return std::popcount(set) >= 2 && fixed[set] >= Least && agreeing(set) >= Least;
    };
    for (FileSet set = 1; set <= all; ++set) {
      if (std::popcount(set) < 2) continue;
      bool ruledOut = false;
      // Parts with one file fewer are enough: if a smaller set of two or more agrees too little,
      // so does every set between it and this one.
      for (const int k : SlotsOf(set)) {
        const FileSet part = set ^ (FileSet{1} << (k - 1));
        ruledOut |= std::popcount(part) >= 2 && agreeing(part) < Least;
      }
      EXPECT_EQ(asked[set], ruledOut ? 0 : 1) << "set " << set;
    }
    // Every grouping: the groups are strong, apart, and beside the files left out.
    struct Score {
      int held = -1, groups = 0;
      std::size_t fixed = 0;
      bool operator==(const Score&) const = default;
      bool betterThan(const Score& o) const {
        if (held != o.held) return held > o.held;
        if (groups != o.groups) return groups < o.groups;
        return fixed > o.fixed;
      }
    };
    Score best;
    // Settles the lowest free file at each step: it joins a group of free files or is left out.
    // Either way free shrinks, so the recursion ends.
    std::function<void(FileSet, Score)> every = [&](FileSet free, Score so) {
      // An empty grouping must not count: its 0 files would beat the initial -1, which marks below
      // that no strong set exists.
      if (so.groups > 0 && so.betterThan(best)) best = so;
      // Walks the non-empty subsets of free downwards: binary 101 gives 101, 100, 001. Here 100 is
      // passed over, as it lacks the lowest free file.
      for (FileSet group = free; group != 0; group = (group - 1) & free) {
        // Each grouping once: its groups in the order of their first files.
        if ((group & (~group + 1)) != (free & (~free + 1)) || !strong(group)) continue;
        every(free & ~group,
              {so.held + std::popcount(group), so.groups + 1, so.fixed + fixed[group]});
      }
      // The first free file left out.
      if (free != 0) every(free & (free - 1), so);
    };
    // Starts at 0 files held, as the default -1 would make the totals one too low.
    every(all, {0, 0, 0});
    Score got{0, static_cast<int>(found.Groups.size()), 0};
    FileSet held = 0;
    for (std::size_t g = 0; g < found.Groups.size(); ++g) {
      EXPECT_TRUE(strong(found.Groups[g]));
      EXPECT_EQ(held & found.Groups[g], 0u);
      EXPECT_EQ(found.Fixed[g], fixed[found.Groups[g]]);
      held |= found.Groups[g];
      got.fixed += found.Fixed[g];
    }
    got.held = std::popcount(held);
    if (best.held < 0) {
      EXPECT_TRUE(found.Groups.empty()) << "round " << round;
    } else {
      EXPECT_EQ(got, best) << "round " << round;
      EXPECT_EQ(found.LeftOut, all ^ held);
    }
  }
}

TEST(SignatureGroups, SlotsOfASetInOrder) {
  EXPECT_EQ(SlotsOf(Set({10, 1, 4})), (std::vector<int>{1, 4, 10}));
  EXPECT_EQ(SlotsOf(0), std::vector<int>{});
}

}  // namespace
}  // namespace corvelan
