#include "support/option_table.h"

#include <gtest/gtest.h>

namespace corvelan {
namespace {

// The help lines are built from these fields; their widths keep the columns aligned.
TEST(OptionTable, RowsKeepTheirWidthsAndOrder) {
  for (std::size_t i = 0; i < OptionTable.size(); ++i) {
    const OptionEntry& row = OptionTable[i];
    SCOPED_TRACE(row.Keyword);
    EXPECT_EQ(row.Id, i);
    EXPECT_EQ(row.DisplayName.size(), static_cast<int>(i) < FirstOption ? 1u : 7u);
    EXPECT_FALSE(row.Keyword.empty());
    EXPECT_LE(row.Keyword.size(), 6u);
    EXPECT_LE(row.Description.size(), 50u);
  }
  EXPECT_EQ(KeywordOf(OptSETIP), "SETIP");
  EXPECT_EQ(KeywordOf(OptMACRO), "MACRO");
  EXPECT_EQ(OptionTable[OptHELP].DisplayName, "?, /H  ");
}

}  // namespace
}  // namespace corvelan
