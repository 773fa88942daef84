// How often a rule may match files like the goodware it was checked against:
// the upper bound of the false-positive rate at 95 % confidence.
#pragma once

#include <cstdint>
#include <string>

namespace corvelan {

// The one-sided 95 % upper bound of the rate after `hits` of `files`: 3/files
// with no hit (the rule of three), else the exact binomial (Clopper-Pearson)
// bound; 1 without files.
double FalsePositiveBound(std::uint64_t hits, std::uint64_t files);

// The bound as a percentage with two significant digits ("0.070 %").
std::string PercentText(double rate);

}  // namespace corvelan
