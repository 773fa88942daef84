// The fuzz targets without the fuzzer: every seed and every input a fuzz run
// ever found a fault with must keep all promises, in every build of the tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>

#include "fuzz/headers_target.h"
#include "fuzz/instructions_target.h"
#include "fuzz/relocations_target.h"
#include "fuzz/rules_target.h"
#include "fuzz/seed_corpus.h"
#include "fuzz/whole_run_target.h"

namespace corvelan::fuzz {
namespace {

// Replays stored inputs through the fuzz targets as parameterised gtest cases. A Target ties a
// name to its violation function and its seed list; the test sends the seeds, then the saved
// regression files, through Check and expects an empty string each time. The name also selects the
// regression directory and labels the case.
struct Target {
  const char* name;
  std::string (*violation)(const std::uint8_t*, std::size_t);
  std::vector<Seed> (*seeds)();
};

// gtest finds this by argument-dependent lookup and prints the name instead of the struct's raw
// bytes.
void PrintTo(const Target& target, std::ostream* out) { *out << target.name; }

class FuzzReplay : public ::testing::TestWithParam<Target> {};

std::string Check(const Target& target, const std::string& bytes) {
  return target.violation(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

TEST_P(FuzzReplay, SeedsAndRegressionInputsKeepEveryPromise) {
  const Target& target = GetParam();
  for (const Seed& seed : target.seeds()) {
    EXPECT_EQ(Check(target, seed.bytes), "") << "seed " << seed.name;
  }
  const std::filesystem::path regressions =
      std::filesystem::path(CORVELAN_SOURCE_DIR) / "tests/fuzz/regressions" / target.name;
  // directory_iterator throws on a missing directory, so a target without saved inputs ends here
  // with its seeds checked.
  if (!std::filesystem::exists(regressions)) return;
  for (const auto& entry : std::filesystem::directory_iterator(regressions)) {
    // Binary mode keeps Windows from translating line ends and so changing the input.
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(Check(target, bytes), "") << entry.path();
  }
}

// The names become part of the test names, where gtest accepts only letters, digits and
// underscores, and must differ from each other.
INSTANTIATE_TEST_SUITE_P(
    Targets, FuzzReplay,
    ::testing::Values(Target{"whole_run", WholeRunViolation, WholeRunSeeds},
                      Target{"headers", HeadersViolation, HeadersSeeds},
                      Target{"relocations", RelocationsViolation, RelocationsSeeds},
                      Target{"rules", RulesViolation, RulesSeeds},
                      Target{"instructions", InstructionsViolation, InstructionsSeeds}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvelan::fuzz
