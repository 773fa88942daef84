// Writes the seed corpus of every target and the dictionary into a directory,
// at build time, so that no seed is a binary kept in the tree.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fuzz/seed_corpus.h"

namespace {
void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

void WriteSeeds(const std::filesystem::path& directory,
                const std::vector<corvelan::fuzz::Seed>& seeds) {
  std::filesystem::remove_all(directory);
  std::filesystem::create_directories(directory);
  for (const auto& seed : seeds) WriteFile(directory / seed.name, seed.bytes);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  const std::filesystem::path root = argv[1];
  WriteSeeds(root / "whole_run", corvelan::fuzz::WholeRunSeeds());
  WriteSeeds(root / "headers", corvelan::fuzz::HeadersSeeds());
  WriteSeeds(root / "relocations", corvelan::fuzz::RelocationsSeeds());
  WriteSeeds(root / "rules", corvelan::fuzz::RulesSeeds());
  WriteSeeds(root / "instructions", corvelan::fuzz::InstructionsSeeds());
  WriteFile(root / "corvelan.dict", corvelan::fuzz::Dictionary());
  return 0;
}
