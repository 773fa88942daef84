// Whole invocations over a few thousand damaged COM, MZ, NE, LE and PE images
// with random macros and start options. Whatever the files hold, a run must
// end with one of the program's exit codes and leave no input file open; the
// sanitizer build of this test shows that no hostile field reads out of
// bounds or overflows.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "app/run_program.h"
#include "platform/platform.h"
#include "testlib/exe_builder.h"
#include "testlib/exit_codes.h"
#include "testlib/fake_platform.h"

namespace corvelan::testing {
namespace {

// Raw engine output only, so that every standard library draws the same runs.
class Dice {
 public:
  explicit Dice(std::uint32_t seed) : engine_(seed) {}
  std::uint32_t below(std::uint32_t n) { return engine_() % n; }
  bool chance(std::uint32_t percent) { return below(100) < percent; }
  std::uint32_t any() { return engine_(); }
  // Mostly small values, often the edges of their field.
  std::uint32_t field(std::uint32_t small) {
    static constexpr std::uint32_t Edges[] = {
        0,      1,       0x7F,       0x80,       0xFF,       0x7FFF,    0x8000,
        0xFFFF, 0x10000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFF0, 0xFFFFFFFF};
    switch (below(4)) {
      case 0:
        return Edges[below(std::size(Edges))];
      case 1:
        return any();
      default:
        return below(small + 1);
    }
  }

 private:
  std::mt19937 engine_;
};

// Code bytes rich in the instructions that macros follow.
void FillCode(Dice& dice, Bytes& image, std::size_t from) {
  static constexpr std::uint8_t Opcodes[] = {0xE8, 0xE9, 0xEB, 0x74, 0xE3, 0xB8, 0xBF,
                                             0x9A, 0xFF, 0x2E, 0x00, 0x01, 0x90};
  for (std::size_t i = from; i < image.size(); ++i) {
    const std::uint32_t r = dice.any();  // one draw a byte keeps the sanitizer build quick
    image[i] =
        r % 100 < 60 ? Opcodes[(r >> 8) % std::size(Opcodes)] : static_cast<std::uint8_t>(r >> 24);
  }
}

Bytes HostileImage(Dice& dice, int kind, std::uint32_t size) {
  Bytes image;
  switch (kind) {
    case 0:
      image.resize(size);
      FillCode(dice, image, 0);
      return image;
    case 1:
      image = BuildMz({.headerParagraphs = static_cast<std::uint16_t>(dice.field(8)),
                       .cs = static_cast<std::uint16_t>(dice.field(64)),
                       .ip = static_cast<std::uint16_t>(dice.field(512)),
                       .newHeaderOffset = dice.field(size),
                       .zm = dice.chance(20),
                       .size = size});
      break;
    case 2: {
      std::vector<std::uint16_t> sectors(dice.below(6));
      for (auto& sector : sectors) sector = static_cast<std::uint16_t>(dice.field(8));
      NeLayout ne{.headerOffset = 0x40 + dice.below(0x100),
                  .shift = static_cast<std::uint16_t>(dice.field(40)),
                  .cs = static_cast<std::uint16_t>(dice.field(7)),
                  .ip = static_cast<std::uint16_t>(dice.field(size)),
                  .segmentTableOffset = static_cast<std::uint16_t>(dice.field(0x80)),
                  .segmentSectors = sectors,
                  .size = size};
      if (dice.chance(30)) ne.segmentCount = static_cast<std::uint16_t>(dice.field(16));
      image = BuildNe(ne);
      break;
    }
    case 3:
      image = BuildLinear(dice.chance(50) ? "LE" : "LX", 0x40 + dice.below(0x100), size);
      break;
    default: {
      std::vector<PeSection> sections(dice.below(5));
      for (auto& s : sections) s = {dice.field(0x3000), dice.field(size), dice.field(size)};
      PeLayout pe{.plus = dice.chance(30),
                  .headerOffset = 0x40 + dice.below(0x100),
                  .entryRva = dice.field(0x3000),
                  .sections = sections,
                  .size = size};
      if (dice.chance(30)) pe.sectionCount = static_cast<std::uint16_t>(dice.field(300));
      if (dice.chance(30)) pe.optionalHeaderSize = static_cast<std::uint16_t>(dice.field(0x200));
      image = BuildPe(pe);
      break;
    }
  }
  const std::size_t headers = image.size();
  PadTo(image, size);
  FillCode(dice, image, std::min<std::size_t>(headers, size));
  // A few stray bytes anywhere in the headers, then perhaps a cut.
  for (std::uint32_t n = dice.below(4); n > 0; --n) {
    image[dice.below(static_cast<std::uint32_t>(std::min<std::size_t>(image.size(), 0x200)))] =
        static_cast<std::uint8_t>(dice.any());
  }
  if (dice.chance(25))
    image = Truncated(image, dice.below(static_cast<std::uint32_t>(image.size())));
  return image;
}

// Mostly a plain small value; now and then an edge, signed or hexadecimal.
std::string Number(Dice& dice, std::uint32_t small) {
  if (dice.chance(70)) return std::to_string(dice.below(small));
  const std::uint32_t value = dice.field(small);
  if (dice.chance(30)) return "$" + std::to_string(value);
  if (dice.chance(30)) return "-" + std::to_string(value);
  return std::to_string(static_cast<std::int32_t>(value));
}

std::string Macro(Dice& dice) {
  static constexpr char Letters[] = "cfjkmr_jjjm0123456789";
  std::string text;
  for (std::uint32_t n = 1 + dice.below(8); n > 0; --n) {
    // A long run of digits is read as several skips, of up to 2 GiB each.
    if (dice.chance(3)) text += std::to_string(dice.any()) + std::to_string(dice.any());
    text += dice.chance(3) ? static_cast<char>('A' + dice.below(60))
                           : Letters[dice.below(sizeof Letters - 1)];
  }
  return text;
}

std::vector<std::string> Options(Dice& dice) {
  std::vector<std::string> words = {"/NOCFG", "/NOHEAD"};
  if (dice.chance(30)) words.push_back("/EXT");
  if (dice.chance(30)) words.push_back("/DIFF");
  if (dice.chance(20)) words.push_back("/NONE");
  if (dice.chance(50)) words.push_back("/NOPAS");
  if (dice.chance(60)) words.push_back("/MACRO" + Macro(dice));
  // At most one start option, since the option checks refuse their pairs.
  static const char* const Starts[] = {"/GOTO", "/END", "/SETIP", "/ADDIP"};
  if (dice.chance(50)) words.push_back(Starts[dice.below(4)] + Number(dice, 0x800));
  if (dice.chance(10)) words.push_back("/STOPB" + Number(dice, 0x100));
  return words;
}

TEST(HostileFiles, EveryRunEndsWithAProgramExitCodeAndClosesItsFiles) {
  Dice dice(20240611);
  for (int round = 0; round < 3000; ++round) {
    FakePlatform platform;
    platform.env["CORVELAN_CONSOLE"] = "dos";
    std::vector<std::string> words = Options(dice);
    const int kind = static_cast<int>(dice.below(5));
    const std::uint32_t files = 1 + dice.below(3);
    for (std::uint32_t f = 1; f <= files; ++f) {
      // Mostly one kind, sometimes a stranger among them.
      const int fileKind = dice.chance(5) ? static_cast<int>(dice.below(5)) : kind;
      const std::string name = "F" + std::to_string(f) + ".EXE";
      platform.addFile("/work/" + name, HostileImage(dice, fileKind, 1 + dice.below(0x600)));
      words.push_back(name);
    }
    if (dice.chance(3)) platform.failRead("/work/F1.EXE", io::DiskReadError);
    // Ctrl-Break somewhere in the run (the first call is the console set-up, before the run).
    if (dice.chance(3)) platform.interruptAfterCalls(1 + static_cast<int>(dice.below(40)));
    std::string command;
    for (const std::string& word : words) command += " " + word;
    const int code = RunProgram(platform, words);
    ASSERT_TRUE(ProgramExitCodes.count(code))
        << "round " << round << ", exit code " << code << ":" << command << "\n"
        << platform.out;
    ASSERT_EQ(platform.openHandles(), 0) << "round " << round << ":" << command;
  }
}

}  // namespace
}  // namespace corvelan::testing
