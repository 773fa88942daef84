/*
 * Tests the methods that follow one jump in a file and return the position it leads to. Each table
 * row describes a small file and the state of its slot; FileOf builds the bytes, Prepare sets the
 * state, and the method is then called on slot 1. Rows that succeed compare the position, the new
 * CurrentRva and the traced lines. Rows that are refused expect the run to end with code 149 and
 * its messages in order.
 */
#include "position/jump_methods.h"

#include <gtest/gtest.h>

#include "position_fixture.h"

namespace corvelan {
namespace {

using testing::Bytes;
using testing::Image;
using testing::SlotRun;
using testing::Traced;
using Method = std::int32_t (*)(ConsoleState&, FileState&, int, std::int32_t);

// One call to test: the method, the file and the slot state it reads. The members with defaults
// come last, so that a row names them only when its method needs them.
struct Setup {
  Method method;
  // Decides how a MOV value is read. In a NormalFile 100h is taken off, so 0100h leads to 0, and
  // 0050h wraps to 80 - 256 + 65536 = 65360. In a DosExe the value is added to the position: 32 +
  // 16 = 48.
  ExeKind kind;
  std::size_t size;
  std::int32_t position;
  Bytes code;
  // Where a second piece of bytes goes, used for the pointer of a far jump. The operand 0104h less
  // 100h is position 4, and the word there, 0200h, gives the target 512.
  std::size_t dataAt = 0;
  Bytes data = {};
  // Not equal to the positions in most rows, so a mix-up of position and RVA shows.
  std::int32_t rva = 1000;  // CurrentRva before the call
  // A paragraph is 16 bytes. The long call to 0002h:0010h gives 2 * 16 + 16 = 48, and a header of
  // 32 paragraphs adds 512, which makes 560.
  std::uint16_t headerParagraphs = 0;
  // Pairs of RVA and file position. The jump at RVA 1000h goes to 1000h + 5 + FFBh = 2000h, which
  // the second object places at 600h. With no objects the RVA itself is the position.
  std::vector<PEObjectEntry> objects = {};
};

// Builds the file of a row: the code at the tested position, then the data laid over it. The data
// must fit within the size, since the copy does not check.
Bytes FileOf(const Setup& s) {
  Bytes bytes =
      Image(s.size, s.position < 0 ? s.size : static_cast<std::size_t>(s.position), s.code);
  for (std::size_t i = 0; i < s.data.size(); ++i) bytes[s.dataAt + i] = s.data[i];
  return bytes;
}

// Has to run after the fixture is built and before the method is called, since it fills the slot
// the method works on.
void Prepare(SlotRun& fixture, const Setup& s) {
  fixture.run->CommonKind = s.kind;
  FileSlot& slot = fixture.run->Slot(1);
  slot.CurrentRva = s.rva;
  // Bytes 8 and 9 of an MZ header hold its size in paragraphs, low byte first.
  slot.MzHeader[8] = static_cast<std::uint8_t>(s.headerParagraphs);
  slot.MzHeader[9] = static_cast<std::uint8_t>(s.headerParagraphs >> 8);
  slot.ObjectTable.Table = s.objects;
  // The count is stored apart from the table and must agree with it. It is one byte, so a row can
  // have at most 255 objects.
  slot.ObjectTable.ObjectCount = static_cast<std::uint8_t>(s.objects.size());
}

struct Followed {
  const char* name;
  Setup setup;
  std::int32_t target;
  // For relative jumps it moves as far as the position does: from 10 to 17 it goes from 1000 to
  // 1007. A long call sets it to 0, and the far jump leaves it as it was.
  std::int32_t rva;                // CurrentRva after the call
  // Positions print in decimal and hex. The hex form has eight digits in the files of 70000 bytes
  // and more, and four in the smaller ones.
  std::vector<std::string> lines;  // bullet texts
};

// A displacement counts from the end of the instruction: 10 + 2 + 5 = 17 for a short jump, 0 + 3 +
// 253 = 256 for a near one and 2 + 5 + 16 = 23 for a 32-bit call. Backward, 768 + 3 - 256 = 515.
// The two wrapping rows add the displacement unsigned: 16 + 3 + 65280 = 65299 and 16 + 3 + 65520 =
// 65539. A target equal to the file size is still accepted, as 5 in a file of 5 bytes.
const Followed FollowedCases[] = {
    {"ShortJump",
     {FollowJump, NormalFile, 100, 10, {0xEB, 0x05}},
     17,
     1007,
     {" - Jump (EBh) from [10 / 000Ah] to [17 / 0011h]"}},
    {"ShortJumpToItself",
     {FollowJump, NormalFile, 100, 10, {0xEB, 0xFE}},
     10,
     1000,
     {" - Jump (EBh) from [10 / 000Ah] to [10 / 000Ah]"}},
    {"ShortJumpInLastTwoBytes",
     {FollowJump, NormalFile, 20, 18, {0xEB, 0xFE}},
     18,
     1000,
     {" - Jump (EBh) from [18 / 0012h] to [18 / 0012h]"}},
    {"NearJumpForward",
     {FollowJump, NormalFile, 300, 0, {0xE9, 0xFD, 0x00}},
     256,
     1256,
     {" - Jump (E9h) from [0 / 0000h] to [256 / 0100h]"}},
    {"NearJumpBackward",
     {FollowJump, NormalFile, 1000, 768, {0xE9, 0x00, 0xFF}},
     515,
     747,
     {" - Jump (E9h) from [768 / 0300h] to [515 / 0203h]"}},
    {"NearJumpPastStartWrapsInSegment",
     {FollowJump, NormalFile, 70000, 16, {0xE9, 0x00, 0xFF}},
     65299,
     1000 + 65283,
     {" - Jump (E9h) from [16 / 00000010h] to [65299 / 0000FF13h]"}},
    {"NearJumpOntoStartWrapsInSegment",
     {FollowJump, NormalFile, 70000, 16, {0xE9, 0xF0, 0xFF}},
     65539,
     1000 + 65523,
     {" - Jump (E9h) from [16 / 00000010h] to [65539 / 00010003h]"}},
    {"NearCall",
     {FollowJump, DosExe, 100, 5, {0xE8, 0x10, 0x00}},
     24,
     1019,
     {" - Jump (E8h) from [5 / 0005h] to [24 / 0018h]"}},
    {"JumpIfZeroTaken",
     {FollowJump, NormalFile, 100, 10, {0x74, 0x05}},
     17,
     1007,
     {" - Jump (74h) from [10 / 000Ah] to [17 / 0011h]"}},
    {"JumpIfCxZeroTakenBackward",
     {FollowJump, NormalFile, 100, 20, {0xE3, 0xF0}},
     6,
     986,
     {" - Jump (E3h) from [20 / 0014h] to [6 / 0006h]"}},
    {"TargetAtEndOfFile",
     {FollowJump, NormalFile, 5, 0, {0xEB, 0x03}},
     5,
     1005,
     {" - Jump (EBh) from [0 / 0000h] to [5 / 0005h]"}},
    {"Call32",
     {FollowJump32, PortableExe, 100, 2, {0xE8, 0x10, 0, 0, 0}},
     23,
     1021,
     {" - 32 bit jmp from [2 / 0002h] to [23 / 0017h]"}},
    {"Call32Backward",
     {FollowJump32, PortableExe, 100, 50, {0xE8, 0xF6, 0xFF, 0xFF, 0xFF}},
     45,
     995,
     {" - 32 bit jmp from [50 / 0032h] to [45 / 002Dh]"}},
    {"RvaJumpWithoutTableIsTheRva",
     {FollowRvaJump, NormalFile, 2000, 0, {0xE9, 0x0B, 0, 0, 0}},
     1016,
     1016,
     {" - 32 bit RVA jmp from [0 / 0000h] to [1016 / 03F8h]"}},
    {"RvaJumpIntoAnotherObject",
     {FollowRvaJump,
      PortableExe,
      0x700,
      0x400,
      {0xE9, 0xFB, 0x0F, 0, 0},
      0,
      {},
      0x1000,
      0,
      {{0x1000, 0x400}, {0x2000, 0x600}}},
     0x600,
     0x2000,
     {" - 32 bit RVA jmp from [1024 / 0400h] to [1536 / 0600h]"}},
    {"MovAtComOrigin",
     {FollowMovJump, NormalFile, 100, 0, {0xB8, 0x00, 0x01}},
     0,
     1000,
     {" - MOV jump (B8h) to [0 / 0000h]"}},
    {"MovBelowComOriginWraps",
     {FollowMovJump, NormalFile, 65400, 0, {0xB8, 0x50, 0x00}},
     65360,
     1000 + 65360,
     {" - MOV jump (B8h) to [65360 / FF50h]"}},
    {"MovInExeAddsTheValue",
     {FollowMovJump, DosExe, 100, 32, {0xBE, 0x10, 0x00}},
     48,
     1016,
     {" - MOV jump (BEh) to [48 / 0030h]"}},
    {"LongCallAddsHeader",
     {FollowLongCall, DosExe, 1000, 600, {0x9A, 0x10, 0x00, 0x02, 0x00}, 0, {}, 1000, 32},
     560,
     0,
     {" - Long call (9Ah) to [560 / 0230h]"}},
    {"LongCallDoesNotFoldAtOneMegabyte",
     {FollowLongCall, DosExe, 0x100000, 0, {0x9A, 0x10, 0x00, 0xFF, 0xFF}},
     0x100000,
     0,
     {" - Long call (9Ah) to [1048576 / 00100000h]"}},
    {"FarJumpThroughPointer",
     {FollowFarJump, NormalFile, 600, 0, {0xFF, 0x2E, 0x04, 0x01}, 4, {0x00, 0x02, 0x10, 0x00}},
     512,
     1000,
     {"/work/F1.EXE: jump goes to [4 / 0004h]", " - found target address 0000h:0200h",
      " - far jump (2EFFh) to [512 / 0200h]"}},
};

// The test framework finds this by argument type and shows the row's name on a failure in place of
// its raw bytes.
void PrintTo(const Followed& c, std::ostream* os) { *os << c.name; }

class FollowedTest : public ::testing::TestWithParam<Followed> {};

TEST_P(FollowedTest, ReachesTargetAndTraces) {
  const Followed& c = GetParam();
  SlotRun fixture({FileOf(c.setup)});
  Prepare(fixture, c.setup);
  // The run is passed twice because it serves as both the console state and the file state.
  EXPECT_EQ(c.setup.method(*fixture.run, *fixture.run, 1, c.setup.position), c.target);
  EXPECT_EQ(fixture.run->Slot(1).CurrentRva, c.rva);
  EXPECT_EQ(Traced(fixture), c.lines);
}

// The row names become parts of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Methods, FollowedTest, ::testing::ValuesIn(FollowedCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct Refused {
  const char* name;
  Setup setup;
  std::vector<std::string> lines;  // bullet texts, the abort line included
};

// The fill of the image as the dump prints it. It appears where ten bytes of fill follow the bytes
// already read; at the end of the file the dump is empty.
const std::string Nops = " 90 90 90 90 90 90 90 90 90 90";
// Logged by a seek past the end of the file. A start at 30 in a file of 20 bytes gives it twice,
// once before reading the jump and once before the dump.
const std::string Outside = "TCVLFile.seek: jump out of file";

// The dump starts where reading stopped: at 3 after a near jump, at 5 after a 32-bit one, at 20
// when the file of 20 bytes ran out. A target is checked after it is worked out: 10 + 2 - 128 =
// -116 is refused because short jumps do not wrap, and 65299 because the file has only 1000 bytes.
// In 32 bits, 5 + 7FFFFFFFh passes the signed range and becomes -2147483644, of which the hex form
// shows the low four digits.
const Refused RefusedCases[] = {
    {"JumpIfNotZero",
     {FollowJump, NormalFile, 20, 0, {0x75, 0x05}},
     {"/work/F1.EXE does not have any unconditional jump/call",
      "10 bytes at position [3 / 0003h]:" + Nops}},
    {"JumpCutByEndOfFile",
     {FollowJump, NormalFile, 20, 18, {0xE9, 0x00}},
     {"/work/F1.EXE does not have any unconditional jump/call",
      "10 bytes at position [20 / 0014h]:"}},
    {"ShortJumpCutByEndOfFile",
     {FollowJump, NormalFile, 20, 19, {0xEB}},
     {"/work/F1.EXE does not have any unconditional jump/call",
      "10 bytes at position [20 / 0014h]:"}},
    {"JumpBeyondEndOfFile",
     {FollowJump, NormalFile, 20, 30, {}},
     {Outside, "/work/F1.EXE does not have any unconditional jump/call", Outside,
      "10 bytes at position [30 / 001Eh]:"}},
    {"JumpInFrontOfFile",
     {FollowJump, NormalFile, 20, -16, {}},
     {"/work/F1.EXE does not have any unconditional jump/call",
      "10 bytes at position [-16 / FFF0h]:"}},
    {"NearJumpWrapsBeyondShortFile",
     {FollowJump, NormalFile, 1000, 16, {0xE9, 0x00, 0xFF}},
     {"/work/F1.EXE - the position [65299 / FF13h] is out of file bounds [1000 / 03E8h].",
      "Jump #1 is invalid."}},
    {"ShortJumpDoesNotWrap",
     {FollowJump, NormalFile, 100, 10, {0xEB, 0x80}},
     {"/work/F1.EXE - the position [-116 / FF8Ch] is out of file bounds [100 / 0064h].",
      "Jump #1 is invalid."}},
    {"Call32OnJump",
     {FollowJump32, PortableExe, 20, 0, {0xE9, 0, 0, 0, 0}},
     {"/work/F1.EXE does not have any unconditional 32 bit jump/call",
      "10 bytes at position [5 / 0005h]:" + Nops}},
    {"Call32BeyondEnd",
     {FollowJump32, PortableExe, 100, 0, {0xE8, 0x00, 0x10, 0, 0}},
     {"/work/F1.EXE - the position [4101 / 1005h] is out of file bounds [100 / 0064h].",
      "32 Bit jump #1 is invalid."}},
    {"Call32BeyondSignedRangeWraps",
     {FollowJump32, PortableExe, 100, 0, {0xE8, 0xFF, 0xFF, 0xFF, 0x7F}},
     {"/work/F1.EXE - the position [-2147483644 / 0004h] is out of file bounds [100 / 0064h].",
      "32 Bit jump #1 is invalid."}},
    {"RvaJumpOnCall",
     {FollowRvaJump, PortableExe, 20, 0, {0xE8, 0, 0, 0, 0}},
     {"/work/F1.EXE does not have any unconditional 32 bit RVA jump/call",
      "10 bytes at position [5 / 0005h]:" + Nops}},
    {"RvaJumpBeyondEnd",
     {FollowRvaJump, PortableExe, 100, 0, {0xE9, 0x00, 0x10, 0, 0}, 0, {}, 0},
     {"/work/F1.EXE - the position [4101 / 1005h] is out of file bounds [100 / 0064h].",
      "32 Bit RVA jump #1 is invalid."}},
    {"MovOnOtherOpcode",
     {FollowMovJump, NormalFile, 20, 0, {0xC7, 0x00, 0x01}},
     {"/work/F1.EXE - unsupported \"MOV reg, value\" command was found C7h",
      "10 bytes at position [3 / 0003h]:" + Nops}},
    {"MovBeyondEnd",
     {FollowMovJump, NormalFile, 100, 0, {0xB8, 0x50, 0x00}},
     {"/work/F1.EXE - the position [65360 / FF50h] is out of file bounds [100 / 0064h].",
      "MOV jump (B8h) is invalid."}},
    {"LongCallMissing",
     {FollowLongCall, DosExe, 20, 0, {0xE8, 0, 0, 0, 0}},
     {"/work/F1.EXE does not have a long call at pos [0 / 0000h]",
      "10 bytes at position [5 / 0005h]:" + Nops}},
    {"LongCallBeyondEnd",
     {FollowLongCall, DosExe, 100, 0, {0x9A, 0x10, 0x00, 0x02, 0x00}, 0, {}, 1000, 32},
     {"/work/F1.EXE - the position [560 / 0230h] is out of file bounds [100 / 0064h].",
      "Long call (9Ah) is invalid."}},
    {"FarJumpNearIndirect",
     {FollowFarJump, NormalFile, 20, 0, {0xFF, 0x26, 0x04, 0x01}},
     {"/work/F1.EXE does not contain a far call at pos [0 / 0000h]",
      "10 bytes at position [4 / 0004h]:" + Nops}},
    {"FarJumpInExe",
     {FollowFarJump, DosExe, 20, 0, {0xFF, 0x2E, 0x04, 0x01}},
     {"Far jump is not implemented for EXE files."}},
    {"FarJumpPointerOutsideFile",
     {FollowFarJump, NormalFile, 100, 0, {0xFF, 0x2E, 0x00, 0x02}},
     {"/work/F1.EXE: jump goes to [256 / 0100h]", Outside,
      "/work/F1.EXE does not contain a far call at pos [0 / 0000h]", Outside,
      "10 bytes at position [256 / 0100h]:"}},
    {"FarJumpBeyondEnd",
     {FollowFarJump, NormalFile, 100, 0, {0xFF, 0x2E, 0x04, 0x01}, 4, {0x00, 0x02, 0x10, 0x00}},
     {"/work/F1.EXE: jump goes to [4 / 0004h]", " - found target address 0000h:0200h",
      "/work/F1.EXE - the position [512 / 0200h] is out of file bounds [100 / 0064h].",
      "Far jump (2EFFh) is invalid."}},
};

void PrintTo(const Refused& c, std::ostream* os) { *os << c.name; }

class RefusedTest : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedTest, EndsTheRunWithItsText) {
  const Refused& c = GetParam();
  SlotRun fixture({FileOf(c.setup)});
  Prepare(fixture, c.setup);
  // The method does not return here, so there is no position to compare; call gives the code with
  // which the run ended.
  EXPECT_EQ(fixture.call([&] { c.setup.method(*fixture.run, *fixture.run, 1, c.setup.position); }),
            149);
  std::vector<std::string> expected = c.lines;
  // The abort line is common to these rows and comes after their own messages, so it is added here
  // and left out of the table.
  expected.push_back("Aborting Corvelan");
  EXPECT_EQ(Traced(fixture), expected);
}

INSTANTIATE_TEST_SUITE_P(Methods, RefusedTest, ::testing::ValuesIn(RefusedCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvelan
