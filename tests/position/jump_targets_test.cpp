/*
 * Checks the functions that turn the bytes of a jump, call or mov into a target position in the
 * file. Each table row holds instruction bytes and the expected result, and small lambdas bind the
 * position, RVA, file kind or header that the function also takes, so one loop can run every row
 * through the same signature. A separate test covers how a far pointer splits into segment and
 * offset.
 */
#include "position/jump_targets.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "testlib/exe_builder.h"

namespace corvelan::testing {
namespace {

using Code = std::vector<std::uint8_t>;
// A target equal to Size still passes: the far target rows accept 400h and refuse 401h.
constexpr std::int32_t Size = 0x400;

// Paragraphs 2: a 32-byte MZ header in front of the load image.
MzHeaderBytes TwoParagraphHeader() {
  const Bytes image = BuildMz({.headerParagraphs = 2});
  MzHeaderBytes header{};
  std::copy_n(image.begin(), header.size(), header.begin());
  return header;
}

// One object at RVA 1000h whose data starts at 200h.
PEObjectTableHandler OneObject() {
  PEObjectTableHandler objects;
  objects.init(1);
  objects.Table[0] = {0x1000, 0x200};
  return objects;
}

struct Case {
  const char* label;
  std::function<JumpResult(const Code&)> method;
  Code instruction;
  std::int32_t target, rva;
  JumpFailure failure;
};

// Each method from the instruction bytes alone: the target and the RVA after
// the jump, or why there is none. Position 10, RVA 5000h unless said.
TEST(JumpTargets, FromInstructionBytes) {
  // Displacements count from the end of the instruction: EB 05 at 10 gives 10 + 2 + 5 = 17, and 74
  // FE holds -2 and lands on itself.
  const auto near = [](const Code& b) { return NearJumpTarget(b, 10, 0x5000, Size); };
  // E8 with a full 32-bit displacement is taken, E9 is not: 10 + 5 + 100h = 10Fh. With -16 the sum
  // is -1, outside the file.
  const auto jump32 = [](const Code& b) { return Jump32Target(b, 10, 0x5000, Size); };
  const PEObjectTableHandler objects = OneObject();
  // RVA 1000h + 5 + 0Bh = 1010h lies 10h into the object, so the file position is 200h + 10h =
  // 210h. The lambda refers to objects, which must outlive the loop below.
  const auto rvaJump = [&](const Code& b) { return RvaJumpTarget(b, 0x1000, objects, Size); };
  // A COM file is loaded at 100h, which comes off the immediate: 10 + 110h - 100h = 1Ah. In an EXE
  // it stays: 10 + 110h = 11Ah.
  const auto movCom = [](const Code& b) { return MovJumpTarget(b, 10, 0x5000, NormalFile, Size); };
  const auto movExe = [](const Code& b) { return MovJumpTarget(b, 10, 0x5000, DosExe, Size); };
  const MzHeaderBytes mz = TwoParagraphHeader();
  const auto longCall = [&](const Code& b) { return LongCallTarget(b, mz, Size); };
  const auto farCom = [](const Code& b) { return FarJumpPointer(b, NormalFile); };
  // FF 2F gives NoInstruction even for an EXE, so FarJumpInExe is kept for a real far jump.
  const auto farExe = [](const Code& b) { return FarJumpPointer(b, DosExe); };
  const auto farTarget = [](const Code& b) { return FarJumpTarget(b, 0x5000, Size); };
  using enum JumpFailure;
  const Case cases[] = {
      {"short jump", near, {0xEB, 0x05}, 17, 0x5007, None},
      {"jz taken", near, {0x74, 0xFE}, 10, 0x5000, None},
      {"near call", near, {0xE8, 0x10, 0x00}, 29, 0x5013, None},
      // Back past the file start: a forward move within the 64 KB segment.
      {"near jump wrapped",
       near,
       {0xE9, 0xF0, 0xFF},
       10 + 0x10000 - 13,
       0x5000 + 0x10000 - 13,
       OutOfFile},
      {"near jump cut", near, {0xE9, 0x10}, 0, 0, NoInstruction},
      {"no jump", near, {0x90, 0x90, 0x90}, 0, 0, NoInstruction},
      {"short jump forward", near, {0xEB, 0x7F}, 10 + 0x81, 0x5081, None},
      {"jump32", jump32, {0xE8, 0x00, 0x01, 0x00, 0x00}, 0x10F, 0x5105, None},
      {"jump32 backwards out", jump32, {0xE8, 0xF0, 0xFF, 0xFF, 0xFF}, -1, 0x4FF5, OutOfFile},
      {"jump32 cut", jump32, {0xE8, 0x00, 0x01, 0x00}, 0, 0, NoInstruction},
      {"jump32 other opcode", jump32, {0xE9, 0x00, 0x01, 0x00, 0x00}, 0, 0, NoInstruction},
      {"rva jump", rvaJump, {0xE9, 0x0B, 0x00, 0x00, 0x00}, 0x210, 0x1010, None},
      {"rva jump out", rvaJump, {0xE9, 0x00, 0x10, 0x00, 0x00}, 0x1205, 0x2005, OutOfFile},
      {"mov in COM", movCom, {0xB8, 0x10, 0x01}, 0x1A, 0x5010, None},
      {"mov in EXE", movExe, {0xBF, 0x10, 0x01}, 0x11A, 0x5110, None},
      {"no mov", movCom, {0xB7, 0x10, 0x01}, 0, 0, NoInstruction},
      {"long call", longCall, {0x9A, 0x34, 0x01, 0x01, 0x00}, 0x10 + 0x20 + 0x134, 0, None},
      {"long call cut", longCall, {0x9A, 0x34, 0x01, 0x01}, 0, 0, NoInstruction},
      {"far pointer", farCom, {0xFF, 0x2E, 0x10, 0x01}, 0x10, 0, None},
      {"far jump in EXE", farExe, {0xFF, 0x2E, 0x10, 0x01}, 0, 0, FarJumpInExe},
      {"no far jump", farExe, {0xFF, 0x2F, 0x10, 0x01}, 0, 0, NoInstruction},
      // Segment 11h behind the program segment prefix is paragraph 1 of the file.
      {"far target", farTarget, {0x05, 0x00, 0x11, 0x00}, 0x15, 0x5000, None},
      {"far target at the end", farTarget, {0x00, 0x00, 0x50, 0x00}, 0x400, 0x5000, None},
      {"far target beyond", farTarget, {0x01, 0x00, 0x50, 0x00}, 0x401, 0x5000, OutOfFile},
      {"far pointer cut", farTarget, {0x05, 0x00, 0x11}, 0, 0, NoInstruction},
  };
  for (const Case& c : cases) {
    const JumpResult r = c.method(c.instruction);
    EXPECT_EQ(r.Failure, c.failure) << c.label;
    // These failures carry no target to compare. OutOfFile rows go on, because the computed target
    // and RVA come back with that failure.
    if (c.failure == NoInstruction || c.failure == FarJumpInExe) continue;
    EXPECT_EQ(r.Target, c.target) << c.label;
    EXPECT_EQ(r.Rva, c.rva) << c.label;
  }
}

// The offset comes first, low byte first. The 10h paragraphs of the program segment prefix come
// off the segment, 20h - 10h = 10h, and the offset stays as stored.
TEST(JumpTargets, FarJumpAddressIsTheComSegmentAndOffset) {
  const FarAddress address = FarJumpAddress(Code{0x34, 0x12, 0x20, 0x00});
  EXPECT_EQ(address.Segment, 0x10);
  EXPECT_EQ(address.Offset, 0x1234);
}

}  // namespace
}  // namespace corvelan::testing
