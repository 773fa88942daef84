#include "position/start_candidates.h"

#include <gtest/gtest.h>

#include "testlib/slot_run.h"

namespace corvelan {
namespace {

using testing::SlotRun;

// Two COM programs read from their first byte: a call and a jump every file
// has with the same text, a jnz no command follows, and in the second file a
// jump the first does not have, which gives no candidate.
TEST(StartCandidates, EveryFileReachesEachByOneTextBreadthFirstFunctionsEndAtTheirReturn) {
  ASSERT_TRUE(DecoderAvailable()) << "this build has no decoder";
  const testing::Bytes first = {
      0xE8, 0x06, 0x00,  // 0: call 9          "j"
      0x75, 0x01,        // 3: jnz 6           no command follows it
      0xEB, 0x04,        // 5: jmp 11          "5j"
      0xC3,              // 7: ret             the function ends here
      0x90,              // 8
      0x90,              // 9: the function called
      0xEB, 0x00,        // 10: jmp 12         "j" then "1j"
      0xC3,              // 12: ret
  };
  testing::Bytes second = first;
  second[3] = 0xEB;  // jmp 5: "3j", which the first file lacks
  second[4] = 0x00;
  SlotRun fixture({first, second});
  corvelan::Run& run = *fixture.run;
  run.CommonKind = NormalFile;
  for (int k = 1; k <= 2; ++k) run.Slot(k).StartPosition = 0;

  const StartCandidates found = FindStartCandidates(run, CpuMode::Real16);
  std::vector<std::string> macros;
  for (const StartCandidate& candidate : found.Found) {
    macros.push_back(candidate.Macro);
    EXPECT_EQ(candidate.Positions[0], candidate.Positions[1]) << candidate.Macro;
    EXPECT_EQ(candidate.Opcodes[0].size(), static_cast<std::size_t>(candidate.Depth));
  }
  EXPECT_EQ(macros, (std::vector<std::string>{"", "j", "5j", "j1j"}));
  EXPECT_EQ(found.Found[3].Positions[0], 12);
  EXPECT_EQ(found.Found[3].Opcodes[0], (std::vector<std::uint8_t>{0xE8, 0xEB}));
  EXPECT_EQ(found.Unfollowable, 1u);
}

}  // namespace
}  // namespace corvelan
