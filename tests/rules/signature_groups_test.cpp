#include "rules/signature_groups.h"

#include <gtest/gtest.h>

#include <bit>
#include <map>
#include <vector>

namespace corvelan {
namespace {

constexpr FileSet Set(std::initializer_list<int> slots) {
  FileSet set = 0;
  for (const int k : slots) set |= FileSet{1} << (k - 1);
  return set;
}

TEST(SignatureGroups, TheFewestGroupsThatHoldTheMostFiles) {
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
    EXPECT_EQ(found.LeftOut, c.groups.empty() ? 0 : c.leftOut);
    ASSERT_EQ(found.Fixed.size(), c.groups.size());
    for (std::size_t g = 0; g < c.groups.size(); ++g) {
      EXPECT_EQ(found.Fixed[g], c.fixed.at(c.groups[g]));
    }
    // Each set's signature is made once.
    EXPECT_EQ(asked, (1 << c.files) - 1 - c.files);
  }
}

TEST(SignatureGroups, SlotsOfASetInOrder) {
  EXPECT_EQ(SlotsOf(Set({10, 1, 4})), (std::vector<int>{1, 4, 10}));
  EXPECT_EQ(SlotsOf(0), std::vector<int>{});
}

}  // namespace
}  // namespace corvelan
