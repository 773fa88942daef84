// The instruction texts of all 256 byte values, built at compile time so the
// listing can fold them into its own prepared line tails.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace corvelan {

// The text for F6h and F7h sets this bound: 45 characters plus a marker shown as three fill all 48
// and leave no terminator, so readers must go by the entry's length. A longer text would write
// past the array, which constant evaluation rejects, so the build stops.
inline constexpr std::size_t MaxOpcodeText = 48;

// One prepared text, grown from its front: the first length characters count and the rest stay
// zero.
struct OpcodeEntry {
  char text[MaxOpcodeText]{};
  std::size_t length = 0;

  // The part must still fit once its marker is expanded: "push@" is 5 characters long and adds 7,
  // as "push ..".
  constexpr void append(std::string_view part) {
    for (const char c : part) {
      // The operand marker, at most once in a template, is shown as " ..".
      if (c == '@') {
        for (const char m : std::string_view(" ..")) text[length++] = m;
      } else {
        text[length++] = c;
      }
    }
  }
};

namespace opcode_detail {
// Both register lists follow the x86 encoding order, so the distance from the first opcode of a
// row picks the name: BCh is B8h plus 4, which is sp.
constexpr std::string_view WordRegisterNames[8] = {"ax", "cx", "dx", "bx", "sp", "bp", "si", "di"};
constexpr std::string_view ByteRegisterNames[8] = {"al", "cl", "dl", "bl", "ah", "ch", "dh", "bh"};
// Padded to two characters so that the markers of the sixteen jumps line up: 74h gives "je  .."
// and 75h gives "jne ..".
constexpr std::string_view ConditionCodes[16] = {"o ", "no", "b ", "ae", "e ", "ne", "be", "a ",
                                                 "s ", "ns", "p ", "np", "l ", "ge", "le", "g "};

// Rows of the opcode map whose entries are fixed-width texts, one per byte value.
constexpr std::string_view StringAndImul[8] = {"push@", "imul@", "push@", "imul@",
                                               "insb ", "insw ", "outsb", "outsw"};
// Covers 84h..8Fh in byte order without gaps, as the lookup needs: 8Dh less 84h is entry 9, lea.
constexpr std::string_view TestToPop[12] = {"test@", "test@", "xchg@", "xchg@", "mov@ ", "mov@ ",
                                            "mov@ ", "mov@ ", "mov@ ", "lea@ ", "mov@ ", "pop@ "};
constexpr std::string_view CallToLahf[6] = {"call@", "fwait", "pushf", "popf ", "sahf ", "lahf "};
constexpr std::string_view StringOps[12] = {"movsb", "movsw", "cmpsb", "cmpsw", "test@", "test@",
                                            "stosb", "stosw", "lodsb", "lodsw", "scasb", "scasw"};
constexpr std::string_view ReturnToIret[14] = {"retn@ ", "retn  ", "les@  ", "lds@  ", "mov@  ",
                                               "mov@  ", "enter@", "leave ", "retf@ ", "retf  ",
                                               "int 3 ", "int@  ", "into  ", "iret  "};
constexpr std::string_view FlagOps[6] = {"clc", "stc", "cli", "sti", "cld", "std"};
// The arithmetic row 00h..3Fh: six ALU opcodes, then two single-byte ones.
constexpr std::string_view AluOps[8] = {"add@", "or@",  "adc @", "sbb @",
                                        "and@", "sub@", "xor@",  "cmp@"};
// Indexed by row, then by 0 or 1 for the low three bits 6 or 7.
constexpr std::string_view AluTail[8][2] = {
    {"push es", "pop es"}, {"push cs", "pop cs"}, {"push ss", "pop ss"}, {"push ds", "pop ds"},
    {"es:", "daa"},        {"cs:", "das"},        {"ss:", "aaa"},        {"ds:", "aas"}};
constexpr std::string_view ShiftGroup = "rol / ror / rcl / rcr / shl / shr / ? / sar@";
constexpr OpcodeEntry Entry(std::string_view a, std::string_view b = {}, std::string_view c = {}) {
  OpcodeEntry entry;
  entry.append(a);
  entry.append(b);
  entry.append(c);
  return entry;
}

// Picks the text by ranges in rising order. A range test relies on the earlier ones having
// returned: that keeps the subtracted bases from going below zero and the row indexes inside their
// arrays, so a range cannot be moved on its own.
constexpr OpcodeEntry Template(unsigned b) {
  if (b < 0x40) {
    const unsigned low = b & 7;
    // 2Dh is row 5 with low bits 5 and gives "sub .."; 26h is row 4 with low bits 6 and gives
    // "es:". The six arithmetic forms of a row share one text.
    return low < 6 ? Entry(AluOps[b >> 3]) : Entry(AluTail[b >> 3][low - 6]);
  }
  if (b < 0x48) return Entry("inc ", WordRegisterNames[b - 0x40]);
  if (b < 0x50) return Entry("dec ", WordRegisterNames[b - 0x48]);
  if (b < 0x58) return Entry("push ", WordRegisterNames[b - 0x50]);
  if (b < 0x60) return Entry("pop ", WordRegisterNames[b - 0x58]);
  switch (b) {
    case 0x60:
      return Entry("pusha");
    case 0x61:
      return Entry("popa");
    case 0x62:
      return Entry("bound@");
    case 0x63:
      return Entry("arpl@");
    case 0x64:
      return Entry("fs:");
    case 0x65:
      return Entry("gs:");
    case 0x66:
      return Entry("db 66h");
    case 0x67:
      return Entry("db 67h");
    // 68h and up go on to the ranges below.
    default:
      break;
  }
  if (b < 0x70) return Entry(StringAndImul[b - 0x68]);
  if (b < 0x80) return Entry("j", ConditionCodes[b - 0x70], "@");
  // The operation is chosen by bits of the byte behind the opcode, which a one-byte lookup does
  // not have, so all eight candidates are listed.
  if (b < 0x84) return Entry("add / or / adc / sbb / and / sub / xor / cmp@");
  if (b < 0x90) return Entry(TestToPop[b - 0x84]);
  if (b == 0x90) return Entry("nop");
  // 90h, which encodes xchg ax, ax, has already returned as nop, so this row starts at entry 1:
  // 91h is cx.
  if (b < 0x98) return Entry("xchg ", WordRegisterNames[b - 0x91 + 1], ", ax");
  if (b == 0x98) return Entry("cbw");
  if (b == 0x99) return Entry("cwd");
  if (b < 0xA0) return Entry(CallToLahf[b - 0x9A]);
  if (b < 0xA4) return Entry("mov@");
  if (b < 0xB0) return Entry(StringOps[b - 0xA4]);
  if (b < 0xB8) return Entry("mov ", ByteRegisterNames[b - 0xB0], ",@");
  if (b < 0xC0) return Entry("mov ", WordRegisterNames[b - 0xB8], ",@");
  if (b < 0xC2) return Entry(ShiftGroup);
  if (b < 0xD0) return Entry(ReturnToIret[b - 0xC2]);
  if (b < 0xD4) return Entry(ShiftGroup);
  switch (b) {
    case 0xD4:
      return Entry("aam@");
    case 0xD5:
      return Entry("aad@");
    case 0xD6:
      return Entry("setalc");
    case 0xD7:
      return Entry("xlat");
    default:
      break;
  }
  if (b < 0xE0) return Entry("; coprocessor method");
  switch (b) {
    case 0xE0:
      return Entry("loopne@");
    case 0xE1:
      return Entry("loope@");
    case 0xE2:
      return Entry("loop@");
    case 0xE3:
      return Entry("jcxz@");
    case 0xE4:
      return Entry("in al,@");
    case 0xE5:
      return Entry("in ax,@");
    case 0xE6:
      return Entry("out@, al");
    case 0xE7:
      return Entry("out@, ax");
    case 0xE8:
      return Entry("call@");
    case 0xE9:
    case 0xEA:
      return Entry("jmp @");
    case 0xEB:
      return Entry("jmps@");
    case 0xEC:
      return Entry("in al, dx");
    case 0xED:
      return Entry("in ax, dx");
    case 0xEE:
      return Entry("out dx, al");
    case 0xEF:
      return Entry("out dx, ax");
    case 0xF0:
      return Entry("lock");
    case 0xF1:
      return Entry("?");
    case 0xF2:
      return Entry("repne");
    case 0xF3:
      return Entry("repe");
    case 0xF4:
      return Entry("hlt");
    case 0xF5:
      return Entry("cmc");
    case 0xF6:
    case 0xF7:
      return Entry("test / ? / not / neg / mul / imul/ div / idiv@");
    default:
      break;
  }
  // The switch above returns for all of E0h..F7h, so F8h is the lowest value here and becomes
  // entry 0.
  if (b < 0xFE) return Entry(FlagOps[b - 0xF8]);
  return Entry("inc / dec / push@");
}

// A byte value is its own index: entry B4h holds "mov ah, ..".
constexpr std::array<OpcodeEntry, 256> MakeOpcodeTable() {
  std::array<OpcodeEntry, 256> table{};
  for (unsigned b = 0; b < 256; ++b) table[b] = Template(b);
  return table;
}

}  // namespace opcode_detail

// Evaluated by the compiler, so an index or a text out of bounds is a build error. The table lives
// for the whole run, and so do views into it.
inline constexpr auto OpcodeTable = opcode_detail::MakeOpcodeTable();

}  // namespace corvelan
