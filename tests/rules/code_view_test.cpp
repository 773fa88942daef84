// Which files a signature reads as code of one x86 mode.
#include "rules/code_view.h"

#include <gtest/gtest.h>

#include "disasm/x86_decoder.h"
#include "exe/kind_detection.h"
#include "testlib/slot_run.h"

namespace corvelan {
namespace {

using testing::Bytes;

Bytes Pe(std::uint16_t machine, bool plus) {
  Bytes image = testing::BuildPe({.plus = plus,
                                  .entryRva = 0x1000,
                                  .fileAlignment = 0x200,
                                  .sections = {{0x1000, 0x200, 0x200, 0x200}},
                                  .size = 0x400});
  testing::Put16(image, 0x80 + 4, machine);
  return image;
}

// A file of another processor makes the set byte level, but two x86 modes
// in it still mean that bytes alike are not code alike, wherever they lie.
TEST(CodeView, FilesOfTwoX86ModesAreMixedWhateverElseTheSetHolds) {
  ASSERT_TRUE(DecoderAvailable()) << "this build has no decoder";
  const Bytes arm = Pe(0x1C0, false), x64 = Pe(0x8664, true), x86 = Pe(0x14C, false);
  struct Case {
    const char* what;
    std::vector<Bytes> files;
    bool mixed;
    bool byteLevel;
  };
  const Case cases[] = {
      {"x86-64 and x86-32", {x64, x86}, true, true},
      {"ARM first, then both modes", {arm, x64, x86}, true, true},
      {"ARM between the modes", {x64, arm, x86}, true, true},
      {"ARM and one mode", {arm, x64}, false, true},
      {"one mode", {x86, x86}, false, false},
  };
  for (const Case& c : cases) {
    testing::SlotRun r(c.files);
    DetectKinds(*r.run, *r.run, *r.run);
    StartRecipe recipe;
    recipe.Kind = PortableExe;
    const CodeView view = ReadCodeView(*r.run, recipe);
    EXPECT_EQ(view.MixedModes, c.mixed) << c.what;
    EXPECT_EQ(!view.Mode.has_value(), c.byteLevel) << c.what << ": " << view.ByteLevelReason;
  }
}

}  // namespace
}  // namespace corvelan
