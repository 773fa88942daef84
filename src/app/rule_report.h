// What a rule run shows on the console: one line per input (its kind, where
// the walk started and how that start was found) before the signature and
// the verdicts of the rule path.
#pragma once

#include <string>

namespace corvelan {

struct Run;

// Decides, from the long options, whether the run is a rule run and what its
// console shows: progress and listing, or the result alone.
void ChooseRuleRunView(Run& run);

// How slot k's start was found ("the entry point CS:IP, then /MACROj over E9h").
std::string HowReached(Run& run, int k);

// The input lines, one per file.
void ReportInputs(Run& run);

}  // namespace corvelan
