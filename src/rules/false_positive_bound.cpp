#include "rules/false_positive_bound.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace corvelan {

namespace {
constexpr double Alpha = 0.05;
constexpr double RuleOfThree = 3.0;
// Halving the interval this often leaves it far below what is printed.
constexpr int BisectionSteps = 100;

// P(X <= hits) for X ~ Binomial(files, rate), summed in logarithms so that
// millions of files neither overflow nor vanish.
double AtMost(std::uint64_t hits, std::uint64_t files, double rate) {
  if (rate <= 0.0) return 1.0;
  if (rate >= 1.0) return hits >= files ? 1.0 : 0.0;
  const double n = static_cast<double>(files);
  const double logRate = std::log(rate), logRest = std::log1p(-rate);
  double sum = 0.0;
  for (std::uint64_t k = 0; k <= hits; ++k) {
    const double x = static_cast<double>(k);
    sum += std::exp(std::lgamma(n + 1) - std::lgamma(x + 1) - std::lgamma(n - x + 1) + x * logRate +
                    (n - x) * logRest);
  }
  return std::min(sum, 1.0);
}
}  // namespace

double FalsePositiveBound(std::uint64_t hits, std::uint64_t files) {
  if (files == 0 || hits >= files) return 1.0;
  if (hits == 0) return std::min(1.0, RuleOfThree / static_cast<double>(files));
  // The rate at which seeing at most `hits` has become as unlikely as alpha;
  // the probability falls as the rate grows.
  double low = static_cast<double>(hits) / static_cast<double>(files), high = 1.0;
  for (int step = 0; step < BisectionSteps; ++step) {
    const double middle = (low + high) / 2;
    (AtMost(hits, files, middle) > Alpha ? low : high) = middle;
  }
  return high;
}

std::string PercentText(double rate) {
  const double percent = rate * 100;
  int decimals = 0;
  if (percent > 0 && percent < 10) {
    decimals = std::clamp(1 - static_cast<int>(std::floor(std::log10(percent))), 1, 12);
  }
  char text[48];
  std::snprintf(text, sizeof text, "%.*f %%", decimals, percent);
  return text;
}

}  // namespace corvelan
