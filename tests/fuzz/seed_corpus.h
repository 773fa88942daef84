// Seed inputs of the fuzz targets, built from the test image layouts, and the
// dictionary of switches, signatures and opcodes that guides the mutations.
#pragma once

#include <string>
#include <vector>

namespace corvelan::fuzz {

struct Seed {
  std::string name;
  std::string bytes;
};

std::vector<Seed> HeadersSeeds();
std::vector<Seed> RelocationsSeeds();
std::vector<Seed> RulesSeeds();
std::vector<Seed> InstructionsSeeds();
std::vector<Seed> WholeRunSeeds();
// Entries in libFuzzer's dictionary syntax, one a line.
std::string Dictionary();

}  // namespace corvelan::fuzz
