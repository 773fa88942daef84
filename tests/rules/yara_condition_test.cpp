// Each start step as the YARA condition computes it, evaluated by libyara on
// the file itself, lands where the walk lands: the walk runs first, a marker
// found nowhere else in the file is put where it ended, and the rule matches
// only if its condition asks for the marker at exactly that position.
#include "rules/yara_condition.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/rule_files.h"
#include "engines/yara_engine.h"
#include "exe/kind_detection.h"
#include "position/start_positions.h"
#include "testlib/exe_builder.h"
#include "testlib/slot_run.h"

namespace corvelan::testing {
namespace {

// "MZ" in front, so that a start at the first byte of an MZ file keeps the
// signature the condition checks; the bytes behind it are header fields no
// condition reads.
const Bytes Marker = {0x4D, 0x5A, 0xC7, 0x1A, 0x5E, 0x9B, 0xD3, 0x7E};
const std::string MarkerHex = "4D 5A C7 1A 5E 9B D3 7E";

constexpr int NoOption = -1;

// `size` bytes of NOP with `code` at `at`.
Bytes Code(std::size_t size, std::size_t at, const Bytes& code) {
  Bytes image(size, 0x90);
  Put(image, at, code);
  return image;
}

Bytes Com(const Bytes& code, std::size_t size = 0x200) { return Code(size, 0, code); }

// A DOS EXE of `paragraphs` header paragraphs entered at CS:IP, `code` at `at`.
Bytes Dos(std::uint16_t paragraphs, std::uint16_t cs, std::uint16_t ip, std::size_t at,
          const Bytes& code) {
  Bytes image = BuildMz({.headerParagraphs = paragraphs, .cs = cs, .ip = ip, .size = 0x400});
  Put(image, at, code);
  return image;
}

// Objects at RVA 1000h (file 200h) and 2000h (file `rawPointer`), entered at
// `entryRva`; `code` at file offset `at`.
Bytes Pe(std::uint32_t alignment, std::uint32_t rawPointer, std::uint32_t entryRva, std::size_t at,
         const Bytes& code) {
  Bytes image =
      BuildPe({.entryRva = entryRva,
               .fileAlignment = alignment,
               .sections = {{0x1000, 0x200, 0x200, 0x1000}, {0x2000, rawPointer, 0x200, 0x1000}},
               .size = 0x800});
  Put(image, at, code);
  return image;
}

Bytes Ne(std::uint16_t shift, std::uint16_t sector, std::uint16_t ip) {
  return BuildNe({.shift = shift, .cs = 2, .ip = ip, .segmentSectors = {1, sector}, .size = 0x800});
}

Bytes Rel32(std::uint8_t opcode, std::int32_t displacement) {
  const auto d = static_cast<std::uint32_t>(displacement);
  return {opcode, static_cast<std::uint8_t>(d), static_cast<std::uint8_t>(d >> 8),
          static_cast<std::uint8_t>(d >> 16), static_cast<std::uint8_t>(d >> 24)};
}

struct StepCase {
  const char* what;
  std::vector<Bytes> files;
  std::string macro;                 // "" for none
  std::vector<std::int32_t> starts;  // where the walk lands in each file
  PeReading reading = PeReading::Headers;
  int option = NoOption;  // OptGOTO, OptEND, OptSETIP or OptADDIP
  std::int32_t value = 0;
};

const StepCase Cases[] = {
    // The entry rule of each kind.
    {"COM: the first byte", {Com({})}, "", {0}},
    {"COM: /SETIP", {Com({})}, "", {0x30}, PeReading::Headers, OptSETIP, 0x30},
    {"DOS: CS:IP behind the header", {Dos(4, 2, 0x10, 0x70, {})}, "", {0x70}},
    {"DOS: CS FFF0h folds at one megabyte", {Dos(2, 0xFFF0, 0x100, 0x20, {})}, "", {0x20}},
    {"DOS: /ADDIP", {Dos(2, 0, 0x10, 0, {})}, "", {0x50}, PeReading::Headers, OptADDIP, 0x20},
    {"DOS: /SETIP", {Dos(2, 1, 0x10, 0, {})}, "", {0x38}, PeReading::Headers, OptSETIP, 0x08},
    {"NE: sector shifted by 4, plus IP", {Ne(4, 0x30, 8)}, "", {0x308}},
    {"NE: shift 0", {Ne(0, 0x400, 2)}, "", {0x402}},
    {"NE: entry segments 1, 3 and 2 under shifts 9, 4 and 0",
     {BuildNe({.shift = 9, .cs = 1, .ip = 0x10, .segmentSectors = {2, 5, 7}, .size = 0x800}),
      BuildNe({.shift = 4, .cs = 3, .ip = 8, .segmentSectors = {0x10, 0x20, 0x30}, .size = 0x800}),
      BuildNe({.shift = 0, .cs = 2, .ip = 2, .segmentSectors = {0x300, 0x400}, .size = 0x800})},
     "",
     {0x410, 0x308, 0x402}},
    {"LE: the first byte", {BuildLinear("LE", 0x80, 0x200)}, "", {0}},
    {"PE: the entry through the object table",
     {Pe(0x200, 0x400, 0x2010, 0, {}), Pe(0x200, 0x401, 0x2020, 0, {})},
     "",
     {0x410, 0x420}},
    {"PE: the entry by the pe module",
     {Pe(0x200, 0x400, 0x2010, 0, {})},
     "",
     {0x410},
     PeReading::Module},
    {"PE: an unaligned raw pointer under a file alignment of 10h",
     {Pe(0x10, 0x2A8, 0x2004, 0, {})},
     "",
     {0x2AC}},
    // The object-table lookup's own cases, as the loader reads a table.
    {"PE: objects out of address order, the one listed last wins",
     {BuildPe({.entryRva = 0x3010,
               .fileAlignment = 0x200,
               .sections = {{0x1000, 0x200, 0x200, 0x1000},
                            {0x3000, 0x600, 0x200, 0x1000},
                            {0x2000, 0x400, 0x200, 0x1000}},
               .size = 0x1600})},
     "",
     {0x1410}},
    {"PE: an entry below every object is its own file position",
     {Pe(0x200, 0x400, 0x0100, 0, {})},
     "",
     {0x100}},
    {"PE: an object above 2 GiB lies below every RVA, as addresses compare signed",
     {BuildPe({.entryRva = 0x10,
               .fileAlignment = 0x200,
               .sections = {{0x1000, 0x200, 0x200, 0x1000}, {0xFFFFF000, 0x400, 0x200, 0x1000}},
               .size = 0x1600})},
     "",
     {0x1410}},
    {"/GOTO", {Com({}), Com({})}, "", {0x44, 0x44}, PeReading::Headers, OptGOTO, 0x44},
    {"/END", {Com({}, 0x100)}, "", {0xF0}, PeReading::Headers, OptEND, 0x10},
    // Each macro command, and skips.
    {"skip: numbers and underscores", {Com({})}, "5_3", {8}},
    {"j: near jump forward", {Com({0xE9, 0x20, 0x00})}, "j", {0x23}},
    {"j: near call backward inside the file",
     {Code(0x200, 0x40, {0xE8, 0xD0, 0xFF})},
     "64j",
     {0x13}},
    {"j: near jump backward past the start, forward in its segment",
     {Code(0x10010, 0x10, {0xE9, 0xE0, 0xFF})},
     "16j",
     {0xFFF3}},
    {"j: short jump backward, jz and jcxz",
     {Code(0x200, 0x10, {0xEB, 0xF0}), Code(0x200, 0x10, {0x74, 0x10}),
      Code(0x200, 0x10, {0xE3, 0x7F})},
     "16j",
     {0x02, 0x22, 0x91}},
    {"j: near and short jumps in one family",
     {Com({0xE9, 0x20, 0x00}), Com({0xEB, 0x30}), Com({0xE8, 0x40, 0x00})},
     "j",
     {0x23, 0x32, 0x43}},
    {"j: in a DOS EXE, then a skip", {Dos(2, 0, 0, 0x20, {0xE9, 0x30, 0x00})}, "j2", {0x55}},
    {"k: 32-bit call backward", {Code(0x200, 0x20, Rel32(0xE8, -0x10))}, "32k", {0x15}},
    {"k: 32-bit call forward in a DOS EXE", {Dos(4, 0, 0, 0x40, Rel32(0xE8, 0x100))}, "k", {0x145}},
    {"m: MOV in a COM file counts from 100h",
     {Com({0xBE, 0x40, 0x01}), Com({0xBB, 0x60, 0x01})},
     "m",
     {0x40, 0x60}},
    {"m: MOV in a DOS EXE", {Dos(4, 0, 0, 0x40, {0xB8, 0x20, 0x00})}, "m", {0x60}},
    {"c: long call from the load image",
     {Dos(32, 0, 0, 0x200, {0x9A, 0x10, 0x00, 0x02, 0x00})},
     "c",
     {0x230}},
    {"f: far jump through a pointer in a COM file",
     {[] {
       Bytes image = Com({0xFF, 0x2E, 0x20, 0x01});
       Put(image, 0x20, {0x10, 0x00, 0x18, 0x00});
       return image;
     }()},
     "f",
     {0x90}},
    {"r: RVA jump from a PE entry, by the object table",
     {Pe(0x200, 0x400, 0x1000, 0x200, Rel32(0xE9, 0x2010 - 0x1005))},
     "r",
     {0x410}},
    {"r: RVA jump from a PE entry, by the pe module",
     {Pe(0x200, 0x400, 0x1000, 0x200, Rel32(0xE9, 0x2010 - 0x1005))},
     "r",
     {0x410},
     PeReading::Module},
    {"r: after a short jump and a skip, the RVA moved with them",
     {Pe(0x200, 0x400, 0x1000, 0x200,
         {0xEB, 0x02, 0x90, 0x90, 0x90, 0xE9, 0x06, 0x10, 0x00, 0x00})},
     "j1r",
     {0x410}},
    {"r: in a COM file, the RVA is the position", {Com(Rel32(0xE9, 0x40))}, "r", {0x45}},
};

void PrintTo(const StepCase& c, std::ostream* os) { *os << c.what; }

// The walk over `c.files` and the rule its recipe gives, compiled.
struct Walked {
  std::unique_ptr<SlotRun> fixture;
  std::string rule;
  std::unique_ptr<YaraRules> compiled;
};

Walked Walk(const StepCase& c) {
  Walked w{std::make_unique<SlotRun>(c.files), "", nullptr};
  corvelan::Run& run = *w.fixture->run;
  if (c.option != NoOption) run.SetFlag(c.option, true);
  run.GotoValue = run.EndValue = run.IpValue = c.value;
  run.SetFlag(OptMACRO, !c.macro.empty());
  run.MacroText = c.macro;
  DetectKinds(run, run, run);
  EXPECT_EQ(w.fixture->call([&] { SetStartPositions(run, run, run); }), -1);
  w.rule = std::string(c.reading == PeReading::Module ? "import \"pe\"\n" : "") +
           "rule step {\n    strings:\n        $sig = { " + MarkerHex + " }\n    condition:\n" +
           YaraCondition(RecipeOf(run), 0, "$sig", c.reading) + "}\n";
  std::string error;
  w.compiled = YaraRules::Compile(w.rule, error);
  EXPECT_NE(w.compiled, nullptr) << error << w.rule;
  return w;
}

class YaraStepTest : public ::testing::TestWithParam<StepCase> {};

TEST_P(YaraStepTest, TheConditionLandsWhereTheWalkLands) {
  const StepCase& c = GetParam();
  const Walked w = Walk(c);
  ASSERT_NE(w.compiled, nullptr);
  for (std::size_t i = 0; i < c.files.size(); ++i) {
    const std::int32_t start = w.fixture->run->Slot(static_cast<int>(i) + 1).StartPosition;
    EXPECT_EQ(start, c.starts[i]) << "file " << i + 1;
    Bytes marked = c.files[i];
    Put(marked, static_cast<std::size_t>(start), Marker);
    if (c.option == OptEND) marked.resize(c.files[i].size());
    const YaraScan scan = w.compiled->scanBuffer(marked.data(), marked.size());
    EXPECT_EQ(scan.Matches.size(), 1u) << "file " << i + 1 << " at " << start << "\n" << w.rule;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryStep, YaraStepTest, ::testing::ValuesIn(Cases));

// The header and opcode tests are folded into products and bit masks; every
// other value of the bytes they read must fail them. The first file is
// marked where the walk lands, and each value of the `width` bytes at `at`
// is tried there: only `accepted` may match.
struct RefusalCase {
  const char* what;
  StepCase walk;
  std::size_t at;
  int width;
  std::vector<std::uint32_t> accepted;
};

const RefusalCase Refusals[] = {
    {"NE: MZ or ZM, by the product with the NE signature",
     {"", {Ne(4, 0x30, 8)}, "", {0x308}},
     0,
     2,
     {0x4D5A, 0x5A4D}},
    {"NE: the signature at the new header", {"", {Ne(4, 0x30, 8)}, "", {0x308}}, 0x80, 2, {0x454E}},
    {"j: jz, jcxz and a short jump, EBh and E3h as one mask",
     {"", {Com({0xEB, 0x30}), Com({0x74, 0x30}), Com({0xE3, 0x30})}, "j", {0x32, 0x32, 0x32}},
     0,
     1,
     {0x74, 0xE3, 0xEB}},
    // A byte let through as EAh would move as the short jump does.
    {"j: EBh and E9h as one mask",
     {"", {Com({0xEB, 0x30}), Com({0xE9, 0x30, 0x00})}, "j", {0x32, 0x33}},
     0,
     1,
     {0xEB}},
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.what; }

class YaraRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(YaraRefusalTest, OnlyTheAcceptedValuesMatch) {
  const RefusalCase& c = GetParam();
  const Walked w = Walk(c.walk);
  ASSERT_NE(w.compiled, nullptr);
  Bytes marked = c.walk.files[0];
  Put(marked, static_cast<std::size_t>(c.walk.starts[0]), Marker);
  std::vector<std::uint32_t> matched;
  for (std::uint32_t value = 0; value < (1u << (8 * c.width)); ++value) {
    for (int k = 0; k < c.width; ++k)
      marked[c.at + k] = static_cast<std::uint8_t>(value >> (8 * k));
    if (!w.compiled->scanBuffer(marked.data(), marked.size()).Matches.empty()) {
      matched.push_back(value);
    }
  }
  EXPECT_EQ(matched, c.accepted) << w.rule;
}

INSTANTIATE_TEST_SUITE_P(FoldedTests, YaraRefusalTest, ::testing::ValuesIn(Refusals));

}  // namespace
}  // namespace corvelan::testing
