#include "position/start_positions.h"

#include <gtest/gtest.h>

#include "position_fixture.h"
#include "support/console.h"

namespace corvelan {
namespace {

using testing::BulletLine;
using testing::Image;
using testing::PositionRun;

constexpr int NoOption = -1;

struct StartCase {
  const char* name;
  ExeKind kind;
  std::vector<std::int32_t> sizes;
  int option;  // OptGOTO, OptEND or NoOption
  std::int32_t value;
  std::string macro;                    // /MACRO when not empty
  std::vector<std::int32_t> positions;  // of the files positioned before any ending
  std::vector<std::string> lines;       // bullet texts; "-" is the rule line
  bool extended = true;
};

const StartCase StartCases[] = {
    {"ComStartsAtZero",
     NormalFile,
     {10, 20},
     NoOption,
     0,
     "",
     {0, 0},
     {"/work/F1.BIN: start comparing at [0 / 0000h]", "-",
      "/work/F2.BIN: start comparing at [0 / 0000h]", "-"}},
    {"LinearStartsAtZero",
     LinearExe,
     {10},
     NoOption,
     0,
     "",
     {0},
     {"/work/F1.BIN: start comparing at [0 / 0000h]", "-"}},
    {"MacroWalksFromEntryPoint",
     NormalFile,
     {10},
     NoOption,
     0,
     "4",
     {4},
     {"/work/F1.BIN: evaluating macro commands \"4\" at [0 / 0000h]:",
      " - Skipping 4 byte(s) - now at [4 / 0004h]", "/work/F1.BIN: start comparing at [4 / 0004h]",
      "-"}},
    {"MacroPastEndOnlyWarns",
     NormalFile,
     {10},
     NoOption,
     0,
     "12",
     {12},
     {"TCVLFile.seek: jump out of file"},
     false},
    {"GotoEqualToSize",
     LinearExe,
     {10, 30},
     OptGOTO,
     10,
     "",
     {10, 10},
     {"/work/F1.BIN: going to [10 / 000Ah]", "/work/F1.BIN: start comparing at [10 / 000Ah]", "-",
      "/work/F2.BIN: going to [10 / 000Ah]", "/work/F2.BIN: start comparing at [10 / 000Ah]", "-"}},
    {"GotoBeyondSecondFile",
     NormalFile,
     {20, 10},
     OptGOTO,
     15,
     "",
     {15},
     {"/work/F1.BIN: going to [15 / 000Fh]", "/work/F1.BIN: start comparing at [15 / 000Fh]", "-",
      "/work/F2.BIN - the position [15 / 000Fh] is out of file bounds [10 / 000Ah].",
      "Invalid value for option GOTO", "Aborting Corvelan"}},
    {"GotoLeavesMacroAlone",
     NormalFile,
     {10},
     OptGOTO,
     2,
     "J",
     {2},
     {"/work/F1.BIN: going to [2 / 0002h]", "/work/F1.BIN: start comparing at [2 / 0002h]", "-"}},
    {"EndZero",
     NormalFile,
     {10, 20},
     OptEND,
     0,
     "",
     {10, 20},
     {"/work/F1.BIN: going to EOF - 0 bytes = [10 / 000Ah]",
      "/work/F1.BIN: start comparing at [10 / 000Ah]", "-",
      "/work/F2.BIN: going to EOF - 0 bytes = [20 / 0014h]",
      "/work/F2.BIN: start comparing at [20 / 0014h]", "-"}},
    {"EndLargerThanSecondFile",
     NormalFile,
     {20, 10},
     OptEND,
     15,
     "",
     {5},
     {"/work/F1.BIN: going to EOF - 15 bytes = [5 / 0005h]",
      "/work/F1.BIN: start comparing at [5 / 0005h]", "-",
      "/work/F2.BIN - the position [-5 / FFFBh] is out of file bounds [10 / 000Ah].",
      "Invalid value for option END", "Aborting Corvelan"}},
    {"EndLeavesMacroAlone",
     NormalFile,
     {10},
     OptEND,
     3,
     "J",
     {7},
     {"/work/F1.BIN: going to EOF - 3 bytes = [7 / 0007h]",
      "/work/F1.BIN: start comparing at [7 / 0007h]", "-"}},
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class StartTest : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartTest, PositionsEveryFile) {
  const StartCase& c = GetParam();
  PositionRun fixture(c.kind, c.extended);
  corvelan::Run& run = *fixture.run;
  for (const std::int32_t size : c.sizes) fixture.add(Image(static_cast<std::size_t>(size), 0, {}));
  if (c.option != NoOption) run.SetFlag(c.option, true);
  if (c.option == OptGOTO) run.GotoValue = c.value;
  if (c.option == OptEND) run.EndValue = c.value;
  run.SetFlag(OptMACRO, !c.macro.empty());
  run.MacroText = c.macro;

  const bool completes = c.positions.size() == c.sizes.size();
  EXPECT_EQ(fixture.haltCode([&] { SetStartPositions(run); }), completes ? -1 : 149);
  for (std::size_t i = 0; i < c.positions.size(); ++i) {
    const FileSlot& slot = run.Slot(static_cast<int>(i) + 1);
    EXPECT_EQ(slot.File.Position, c.positions[i]);
    EXPECT_EQ(slot.BytesLeft, c.sizes[i] - c.positions[i]);
  }
  std::vector<std::string> expected;
  for (const std::string& text : c.lines)
    expected.push_back(BulletLine(text == "-" ? RuleLine() : text));
  EXPECT_EQ(fixture.lines(), expected);
}

INSTANTIATE_TEST_SUITE_P(StartPositions, StartTest, ::testing::ValuesIn(StartCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvelan
