/*
 * Checks 32-bit position arithmetic at the limits of the signed range, where Wrap32 goes round to
 * the other end and Saturate32 stays at the nearer one.
 */
#include "support/position_arithmetic.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace corvelan {
namespace {

// Held in 64 bits so that Max + 1 and Min - 1 below do not overflow.
constexpr std::int64_t Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t Min = std::numeric_limits<std::int32_t>::min();

TEST(PositionArithmetic, WrapAndSaturateAtTheEdgesOfTheSignedRange) {
  struct Case {
    std::int64_t value;
    std::int32_t wrapped, saturated;
  };
  const Case cases[] = {
      {0, 0, 0},
      {-1, -1, -1},
      {Max, static_cast<std::int32_t>(Max), static_cast<std::int32_t>(Max)},
      {Max + 1, static_cast<std::int32_t>(Min), static_cast<std::int32_t>(Max)},
      {Min, static_cast<std::int32_t>(Min), static_cast<std::int32_t>(Min)},
      {Min - 1, static_cast<std::int32_t>(Max), static_cast<std::int32_t>(Min)},
      {0x1'0000'0005, 5, static_cast<std::int32_t>(Max)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Wrap32(c.value), c.wrapped) << c.value;
    EXPECT_EQ(Saturate32(c.value), c.saturated) << c.value;
  }
  // Advance wraps as Wrap32 does instead of stopping at Max.
  EXPECT_EQ(Advance(static_cast<std::int32_t>(Max), 1), Min);
  EXPECT_EQ(Advance(7, 0), 7);
  // A count of zero minus one moves back by one.
  EXPECT_EQ(Advance(7, std::uint64_t{0} - 1), 6);
}

}  // namespace
}  // namespace corvelan
