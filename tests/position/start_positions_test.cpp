/*
 * Checks where the comparison of each file begins: at its first byte, at its entry point followed
 * by a macro, or at the place the GOTO or END option names. Each row gives the files, the option
 * and the macro, and the test detects the file kinds first, since the start of a file depends on
 * them, and then calls SetStartPositions. It compares the exit code, the position and bytes left
 * of each file that was positioned, and the messages written after kind detection. A row that
 * lists fewer positions than files expects the run to end at the first file without one.
 */
#include "position/start_positions.h"

#include <gtest/gtest.h>

#include <limits>

#include "exe/kind_detection.h"
#include "position_fixture.h"
#include "support/console.h"

namespace corvelan {
namespace {

using testing::Bytes;
using testing::Image;
using testing::Put;
using testing::SlotRun;
using testing::Traced;

// Marks a row without an option; it must differ from OptGOTO and OptEND and is kept away from
// SetFlag.
constexpr int NoOption = -1;

Bytes Nops(std::size_t size) { return Image(size, 0, {}); }

// A DOS EXE with a 512-byte header whose entry (CS:IP 0:0) is a far call.
Bytes MzWithLongCall() {
  Bytes image = testing::BuildMz({.headerParagraphs = 32, .size = 600});
  // Offset 10h in segment 2 behind the 512-byte header: 512 + 2 * 16 + 16 = 560, which is why the
  // image needs more than 560 bytes.
  Put(image, 512, {0x9A, 0x10, 0x00, 0x02, 0x00});
  return image;
}

// A PE entered at RVA 1000h (file 200h) on a jump to RVA 2000h (file 400h).
Bytes PeWithRvaJump() {
  Bytes image =
      testing::BuildPe({.entryRva = 0x1000,
                        .sections = {{0x1000, 0x200, 0x200, 0x200}, {0x2000, 0x400, 0x200, 0x200}},
                        .size = 0x600});
  // The displacement is 0FFBh: 1000h + 5 + 0FFBh = 2000h, the start of the second section.
  Put(image, 0x200, {0xE9, 0xFB, 0x0F, 0x00, 0x00});
  return image;
}

struct StartCase {
  const char* name;
  std::vector<Bytes> files;
  int option;  // OptGOTO, OptEND or NoOption
  std::int32_t value;
  std::string macro;                    // /MACRO when not empty
  std::vector<std::int32_t> positions;  // of the files positioned before any ending
  std::vector<std::string> lines;       // messages after kind detection; "-" is the rule
  bool extended = true;
};

// GOTO may equal the file size, and END counts back from it: 20 - 15 = 5 fits, 10 - 15 = -5 does
// not. The most negative END wraps, as 10 + 2147483648 becomes -2147483638 in 32 bits, and is
// refused as out of bounds. The macro "J" in the two LeavesMacroAlone rows is invalid and would
// end the run if it were evaluated, so reaching the position shows that GOTO and END pass over it.
const StartCase StartCases[] = {
    {"ComStartsAtZero",
     {Nops(10), Nops(20)},
     NoOption,
     0,
     "",
     {0, 0},
     {"/work/F1.EXE: start comparing at [0 / 0000h]", "-",
      "/work/F2.EXE: start comparing at [0 / 0000h]", "-"}},
    {"LinearStartsAtZero",
     {testing::BuildLinear()},
     NoOption,
     0,
     "",
     {0},
     {"/work/F1.EXE: start comparing at [0 / 0000h]", "-"}},
    {"ComMacroWalksFromZero",
     {Nops(10)},
     NoOption,
     0,
     "4",
     {4},
     {"/work/F1.EXE: evaluating macro commands \"4\" at [0 / 0000h]:",
      " - Skipping 4 byte(s) - now at [4 / 0004h]", "/work/F1.EXE: start comparing at [4 / 0004h]",
      "-"}},
    {"MacroPastEndOnlyWarns",
     {Nops(10)},
     NoOption,
     0,
     "12",
     {12},
     {"TCVLFile.seek: jump out of file"},
     false},
    {"DosExeMacroFromEntryPoint",
     {MzWithLongCall()},
     NoOption,
     0,
     "c",
     {560},
     {"/work/F1.EXE: original CS:IP = 0000h:0000h \xF0 [512 / 0200h]",
      "/work/F1.EXE: evaluating macro commands \"c\" at [512 / 0200h]:",
      " - Long call (9Ah) to [560 / 0230h]", "/work/F1.EXE: start comparing at [560 / 0230h]",
      "-"}},
    {"PeMacroFromEntryPoint",
     {PeWithRvaJump()},
     NoOption,
     0,
     "r",
     {0x400},
     {"/work/F1.EXE: Entrypoint = [512 / 0200h]; RVA = [4096 / 1000h]",
      "/work/F1.EXE: evaluating macro commands \"r\" at [512 / 0200h]:",
      " - 32 bit RVA jmp from [512 / 0200h] to [1024 / 0400h]",
      "/work/F1.EXE: start comparing at [1024 / 0400h]", "-"}},
    {"GotoEqualToSize",
     {Nops(10), Nops(30)},
     OptGOTO,
     10,
     "",
     {10, 10},
     {"/work/F1.EXE: going to [10 / 000Ah]", "/work/F1.EXE: start comparing at [10 / 000Ah]", "-",
      "/work/F2.EXE: going to [10 / 000Ah]", "/work/F2.EXE: start comparing at [10 / 000Ah]", "-"}},
    {"GotoLooksUpNoEntryPoint",
     {PeWithRvaJump()},
     OptGOTO,
     0,
     "",
     {0},
     {"/work/F1.EXE: going to [0 / 0000h]", "/work/F1.EXE: start comparing at [0 / 0000h]", "-"}},
    {"GotoBeyondSecondFile",
     {Nops(20), Nops(10)},
     OptGOTO,
     15,
     "",
     {15},
     {"/work/F1.EXE: going to [15 / 000Fh]", "/work/F1.EXE: start comparing at [15 / 000Fh]", "-",
      "/work/F2.EXE - the position [15 / 000Fh] is out of file bounds [10 / 000Ah].",
      "Invalid value for option GOTO", "Aborting Corvelan"}},
    {"GotoLeavesMacroAlone",
     {Nops(10)},
     OptGOTO,
     2,
     "J",
     {2},
     {"/work/F1.EXE: going to [2 / 0002h]", "/work/F1.EXE: start comparing at [2 / 0002h]", "-"}},
    {"EndZero",
     {Nops(10), Nops(20)},
     OptEND,
     0,
     "",
     {10, 20},
     {"/work/F1.EXE: going to EOF - 0 bytes = [10 / 000Ah]",
      "/work/F1.EXE: start comparing at [10 / 000Ah]", "-",
      "/work/F2.EXE: going to EOF - 0 bytes = [20 / 0014h]",
      "/work/F2.EXE: start comparing at [20 / 0014h]", "-"}},
    {"EndLargerThanSecondFile",
     {Nops(20), Nops(10)},
     OptEND,
     15,
     "",
     {5},
     {"/work/F1.EXE: going to EOF - 15 bytes = [5 / 0005h]",
      "/work/F1.EXE: start comparing at [5 / 0005h]", "-",
      "/work/F2.EXE - the position [-5 / FFFBh] is out of file bounds [10 / 000Ah].",
      "Invalid value for option END", "Aborting Corvelan"}},
    {"EndOfMostNegativeNumberIsRefused",
     {Nops(10)},
     OptEND,
     std::numeric_limits<std::int32_t>::min(),
     "",
     {},
     {"/work/F1.EXE - the position [-2147483638 / 000Ah] is out of file bounds [10 / 000Ah].",
      "Invalid value for option END", "Aborting Corvelan"}},
    {"EndLeavesMacroAlone",
     {Nops(10)},
     OptEND,
     3,
     "J",
     {7},
     {"/work/F1.EXE: going to EOF - 3 bytes = [7 / 0007h]",
      "/work/F1.EXE: start comparing at [7 / 0007h]", "-"}},
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class StartTest : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartTest, PositionsEveryFile) {
  const StartCase& c = GetParam();
  SlotRun fixture(c.files);
  // The qualified name is needed because plain Run would find the member function of
  // ::testing::Test inside a test body.
  corvelan::Run& run = *fixture.run;
  if (c.option != NoOption) run.SetFlag(c.option, true);
  if (c.option == OptGOTO) run.GotoValue = c.value;
  if (c.option == OptEND) run.EndValue = c.value;
  run.SetFlag(OptMACRO, !c.macro.empty());
  run.MacroText = c.macro;
  // Must come before SetStartPositions, and after the options, so that the run is complete when
  // the kinds are read.
  DetectKinds(run, run, run);
  // Switched only after detection, so a row without extended output still detects its files in the
  // same way as the others.
  run.ExtendedOutput = c.extended;
  // The number of messages so far; those up to here belong to detection and are cut off before the
  // comparison below.
  const std::size_t detected = Traced(fixture).size();

  const bool completes = c.positions.size() == c.files.size();
  // A result of -1 means that the call returned normally, and 149 is the code expected when the
  // run is aborted.
  EXPECT_EQ(fixture.call([&] { SetStartPositions(run, run, run); }), completes ? -1 : 149);
  for (std::size_t i = 0; i < c.positions.size(); ++i) {
    // Slots count from 1, the rows' vectors from 0.
    const FileSlot& slot = run.Slot(static_cast<int>(i) + 1);
    EXPECT_EQ(slot.File.Position, c.positions[i]);
    // The size is made signed before the subtraction, because a macro may pass the end: 10 - 12
    // must give -2 and not a huge unsigned number.
    EXPECT_EQ(slot.BytesLeft, static_cast<std::int32_t>(c.files[i].size()) - c.positions[i]);
  }
  std::vector<std::string> expected;
  // RuleLine() is called here, when the test runs, so the table need not repeat its text.
  for (const std::string& text : c.lines) expected.push_back(text == "-" ? RuleLine() : text);
  // Kept in a variable because Traced returns a new vector on each call, and both iterators below
  // must come from the same one.
  const std::vector<std::string> traced = Traced(fixture);
  EXPECT_EQ(std::vector<std::string>(traced.begin() + static_cast<std::ptrdiff_t>(detected),
                                     traced.end()),
            expected);
}

INSTANTIATE_TEST_SUITE_P(StartPositions, StartTest, ::testing::ValuesIn(StartCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvelan
