/*
 * Runs macro texts through EvaluateMacro on a small file made of NOPs with a few instruction bytes
 * laid over them. Each row of the table becomes a test of its own, which sets the kind and the
 * macro on the run, evaluates from position 0, and then compares the exit code, the final
 * position, the slot's RVA and the full list of messages. A last test checks that the messages
 * disappear without extended output while the result stays right.
 */
#include "position/macro_evaluator.h"

#include <gtest/gtest.h>

#include "position_fixture.h"

namespace corvelan {
namespace {

using testing::Image;
using testing::SlotRun;
using testing::Traced;

struct MacroCase {
  const char* name;
  std::string macro;
  ExeKind kind;
  std::vector<std::uint8_t> code;  // at position 0 of a 100-byte file
  std::int32_t position;           // -1 when the run ends
  std::int32_t rva;                // CurrentRva after, from 0
  std::vector<std::string> lines;  // bullet texts after the first trace line
};

// A number ends after ten digits, so "123456789012" skips 1234567890 and then 12. One that does
// not fit a signed 32-bit value skips 0. In SkipsStopAtLargestPosition the position stays at
// 2147483647 while the RVA wraps: 2 * 2147483647 is -2 in 32 bits. In FarJumpLetter the operand
// 104h means file position 4, whose bytes 08 00 10 00 give offset 8 and segment 10h - 10h = 0, so
// the walk ends at 8 and leaves the RVA at 0.
const MacroCase MacroCases[] = {
    {"DigitsSkip", "16", NormalFile, {}, 16, 16, {" - Skipping 16 byte(s) - now at [16 / 0010h]"}},
    {"UnderscoreSeparatesNumbers",
     "5_3",
     NormalFile,
     {},
     8,
     8,
     {" - Skipping 5 byte(s) - now at [5 / 0005h]", " - Skipping 3 byte(s) - now at [8 / 0008h]"}},
    {"AdjacentDigitsAreOneNumber",
     "53",
     NormalFile,
     {},
     53,
     53,
     {" - Skipping 53 byte(s) - now at [53 / 0035h]"}},
    {"UnderscoreAloneDoesNothing", "_", NormalFile, {}, 0, 0, {}},
    {"TwelveDigitsAreTwoNumbers",
     "123456789012",
     NormalFile,
     {},
     1234567902,
     1234567902,
     {" - Skipping 1234567890 byte(s) - now at [1234567890 / 499602D2h]",
      " - Skipping 12 byte(s) - now at [1234567902 / 499602DEh]"}},
    {"TenDigitsAboveSignedRangeSkipNothing",
     "9999999999",
     NormalFile,
     {},
     0,
     0,
     {" - Skipping 0 byte(s) - now at [0 / 0000h]"}},
    {"SkipMayPassEndOfFile",
     "1000",
     NormalFile,
     {},
     1000,
     1000,
     {" - Skipping 1000 byte(s) - now at [1000 / 03E8h]"}},
    {"SkipsStopAtLargestPosition",
     "2147483647_2147483647",
     NormalFile,
     {},
     2147483647,
     -2,
     {" - Skipping 2147483647 byte(s) - now at [2147483647 / 7FFFFFFFh]",
      " - Skipping 2147483647 byte(s) - now at [2147483647 / 7FFFFFFFh]"}},
    {"SkipThenJump",
     "2j",
     NormalFile,
     {0x90, 0x90, 0xEB, 0x10},
     20,
     20,
     {" - Skipping 2 byte(s) - now at [2 / 0002h]",
      " - Jump (EBh) from [2 / 0002h] to [20 / 0014h]"}},
    {"TwoJumpsInARow",
     "jj",
     NormalFile,
     {0xEB, 0x02, 0x90, 0x90, 0xEB, 0xFA},
     0,
     0,
     {" - Jump (EBh) from [0 / 0000h] to [4 / 0004h]",
      " - Jump (EBh) from [4 / 0004h] to [0 / 0000h]"}},
    {"EveryLetterCallsItsMethod",
     "mkr_",
     PortableExe,
     {0xB8, 0x03, 0x00, 0xE8, 0x00, 0x00, 0x00, 0x00, 0xE9, 0x00, 0x00, 0x00, 0x00},
     13,
     13,
     {" - MOV jump (B8h) to [3 / 0003h]", " - 32 bit jmp from [3 / 0003h] to [8 / 0008h]",
      " - 32 bit RVA jmp from [8 / 0008h] to [13 / 000Dh]"}},
    {"UpperCaseLetterIsInvalid",
     "J",
     NormalFile,
     {0xEB, 0x00},
     -1,
     0,
     {"Cannot evaluate this macro. Error at pos 1 \"J\".", "Aborting Corvelan"}},
    {"InvalidCharacterAfterCommandsRan",
     "j-2",
     NormalFile,
     {0xEB, 0x00},
     -1,
     2,
     {" - Jump (EBh) from [0 / 0000h] to [2 / 0002h]",
      "Cannot evaluate this macro. Error at pos 2 \"-\".", "Aborting Corvelan"}},
    {"LongCallRefusedForCom",
     "c",
     NormalFile,
     {0x9A, 0, 0, 0, 0},
     -1,
     0,
     {"Long call macro (\"c\") is not available for COM files.", "Aborting Corvelan"}},
    {"FarJumpLetter",
     "f",
     NormalFile,
     {0xFF, 0x2E, 0x04, 0x01, 0x08, 0x00, 0x10, 0x00},
     8,
     0,
     {"/work/F1.EXE: jump goes to [4 / 0004h]", " - found target address 0000h:0008h",
      " - far jump (2EFFh) to [8 / 0008h]"}},
};

// GoogleTest finds this by argument lookup and prints the row's name for a failing parameter
// instead of a dump of its bytes.
void PrintTo(const MacroCase& c, std::ostream* os) { *os << c.name; }

class MacroTest : public ::testing::TestWithParam<MacroCase> {};

TEST_P(MacroTest, WalksOrStops) {
  const MacroCase& c = GetParam();
  SlotRun fixture({Image(100, 0, c.code)});
  // The kind is set by hand, so the image needs no header to match it.
  fixture.run->CommonKind = c.kind;
  const FileSlot& slot = fixture.run->Slot(1);
  fixture.run->MacroText = c.macro;
  // Stays -1 when the run ends inside EvaluateMacro, since the assignment in the lambda is then
  // never reached.
  std::int32_t position = -1;
  const int code = fixture.call(
      [&] { position = EvaluateMacro(*fixture.run, *fixture.run, *fixture.run, 1, 0); });
  EXPECT_EQ(code, c.position < 0 ? 149 : -1);
  EXPECT_EQ(position, c.position);
  // Checked for ended runs too: steps done before the error keep their effect, so "j-2" leaves the
  // RVA at 2.
  EXPECT_EQ(slot.CurrentRva, c.rva);
  std::vector<std::string> expected = {"/work/F1.EXE: evaluating macro commands \"" + c.macro +
                                       "\" at [0 / 0000h]:"};
  expected.insert(expected.end(), c.lines.begin(), c.lines.end());
  // The whole list is compared, so an extra, missing or reordered message fails the row.
  EXPECT_EQ(Traced(fixture), expected);
}

// Row names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Macros, MacroTest, ::testing::ValuesIn(MacroCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Macro, TraceIsVerboseOnly) {
  SlotRun fixture({Image(100, 4, {0xEB, 0x10})});
  fixture.run->ExtendedOutput = false;
  fixture.run->MacroText = "4_j";
  // Skips to 4, where EB 10 leads to 4 + 2 + 16 = 22.
  EXPECT_EQ(EvaluateMacro(*fixture.run, *fixture.run, *fixture.run, 1, 0), 22);
  EXPECT_TRUE(Traced(fixture).empty());
}

}  // namespace
}  // namespace corvelan
