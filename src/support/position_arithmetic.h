// File positions, RVAs and counters are 32-bit signed values. Sums on them
// are formed in 64 bits and brought back by one of two rules.
#pragma once

#include <cstdint>
#include <limits>

namespace corvelan {

// Two's-complement wrap, as 32-bit address arithmetic has it: a position or
// RVA beyond the signed range comes out negative and fails the bounds check
// that follows it.
constexpr std::int32_t Wrap32(std::int64_t value) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

// The nearest 32-bit value, for a size or a distance that must keep its sign.
constexpr std::int32_t Saturate32(std::int64_t value) {
  if (value > std::numeric_limits<std::int32_t>::max())
    return std::numeric_limits<std::int32_t>::max();
  if (value < std::numeric_limits<std::int32_t>::min())
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

// A position or counter moved on by `count`, wrapping as Wrap32 does.
constexpr std::int32_t Advance(std::int32_t value, std::uint64_t count) {
  return Wrap32(value + static_cast<std::int64_t>(count));
}

}  // namespace corvelan
