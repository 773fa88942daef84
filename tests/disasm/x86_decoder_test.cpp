/*
 * Checks the x86 decoder in 16, 32 and 64-bit mode, first against objdump and then against fixed
 * expectations. For the comparison, the instructions of a mode are decoded one by one and their
 * bytes joined into one block, which objdump reads in a single run. The texts of both sides pass
 * through Split, which evens out differences of spelling before mnemonics and operands are
 * compared. The remaining tests need no outside tool and cover operand fields, masked text and
 * input that must be refused.
 */
#include "disasm/x86_decoder.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "testlib/binary_runner.h"

namespace corvelan {
namespace {

using testing::OnPath;
using testing::RunTool;
using testing::TempDir;

// Reads bytes parted by blanks, so "E8 10" gives two bytes and an empty text gives an empty
// vector, which the refusal test relies on. A piece that does not begin with a hex number makes
// std::stoul throw.
std::vector<std::uint8_t> Hex(const std::string& text) {
  std::vector<std::uint8_t> bytes;
  std::istringstream in(text);
  std::string byte;
  while (in >> byte) bytes.push_back(static_cast<std::uint8_t>(std::stoul(byte, nullptr, 16)));
  return bytes;
}

// A few dozen instructions of each mode, the kinds compiler start-up code
// and hand-written DOS programs hold: branches of each width, memory operands
// of each form, immediates of each size, prefixes, far pointers.
const std::map<CpuMode, std::vector<std::string>> Instructions = {
    {CpuMode::Real16,
     {"B4 09",
      "BA 0C 01",
      "CD 21",
      "B8 00 4C",
      "E8 12 00",
      "E9 34 12",
      "EB 05",
      "74 03",
      "75 FE",
      "C3",
      "CB",
      "CF",
      "9A 00 01 00 20",
      "EA 00 00 FF FF",
      "8B 1E 34 12",
      "89 46 FC",
      "8B 40 02",
      "26 8A 07",
      "50",
      "1E",
      "0E",
      "55",
      "8B EC",
      "83 EC 10",
      "81 C3 00 10",
      "FF 16 20 00",
      "FF E0",
      "E2 F0",
      "66 B8 78 56 34 12",
      "3D FF FF",
      "A1 00 01",
      "C2 04 00",
      "F4",
      "CC",
      "90",
      "0F 84 10 00",
      "C7 46 FE 34 12",
      "C6 06 10 00 01"}},
    {CpuMode::Protected32,
     {"55",
      "89 E5",
      "83 EC 18",
      "C7 04 24 01 00 00 00",
      "FF 15 00 30 40 00",
      "E8 00 10 00 00",
      "E9 FB FF FF FF",
      "A1 10 20 40 00",
      "8B 45 08",
      "8D 4C 24 04",
      "83 E4 F0",
      "68 00 20 40 00",
      "6A FF",
      "64 A1 00 00 00 00",
      "C3",
      "C2 08 00",
      "0F 85 00 01 00 00",
      "31 C0",
      "85 C0",
      "74 05",
      "C9",
      "8B 04 85 00 20 40 00",
      "0F B6 45 FF",
      "FF 25 08 30 40 00",
      "0F 0B",
      "CC",
      "F4",
      "C7 05 00 30 40 00 01 00 00 00",
      "81 7D F8 FF 00 00 00",
      "66 C7 45 FE 34 12",
      "EB F0",
      "8B 0D 00 40 40 00"}},
    {CpuMode::Long64,
     {"48 83 EC 28",
      "48 8B 05 F9 2F 00 00",
      "E8 10 00 00 00",
      "FF 15 F2 2F 00 00",
      "48 8D 0D 00 10 00 00",
      "48 B8 88 77 66 55 44 33 22 11",
      "41 54",
      "48 89 5C 24 08",
      "48 83 C4 28",
      "C3",
      "0F 05",
      "4C 8B C1",
      "45 31 C0",
      "48 63 C8",
      "C5 F8 77",
      "C5 F9 6F 05 00 10 00 00",
      "F3 0F 1E FA",
      "E9 00 01 00 00",
      "EB FE",
      "48 C7 C0 FF FF FF FF",
      "0F 84 20 00 00 00",
      "FF 25 02 20 00 00",
      "48 8B 04 C5 00 10 40 00",
      "C7 05 10 00 00 00 01 00 00 00",
      "48 8B 0C 25 00 20 00 00",
      "8B 44 24 30",
      "48 81 EC 88 00 00 00",
      "CC",
      "0F 0B",
      "41 FF D0",
      "E8 F0 FF FF FF"}},
};

// Names the machine for objdump's -m option, since a raw binary has no header to tell it. Long64
// leaves the switch and takes the return at the end, so each path returns a name.
const char* ObjdumpMachine(CpuMode mode) {
  switch (mode) {
    case CpuMode::Real16:
      return "i8086";
    case CpuMode::Protected32:
      return "i386";
    case CpuMode::Long64:
      break;
  }
  return "i386:x86-64";
}

// One instruction as either side reads it, already normalised by Split, so that the members can be
// compared directly.
struct Decoded {
  std::size_t Length = 0;
  std::string Mnemonic, Operands;
};

// The two spellings of one instruction made comparable: lower case, one
// name per conditional jump, hex numbers without leading zeros, absolute
// addresses in brackets, no "far", operand size or scale of one (objdump
// leaves some out), and without what
// objdump adds after the operands (symbols, "# address").
std::string Normalise(std::string text) {
  // The cast to unsigned char is required: std::tolower is undefined for a negative char.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  text = std::regex_replace(text, std::regex("\\s*(#|<).*$"), "");
  // Keeps the last digit even if it is a zero: 0x0100 becomes 0x100 and 0x0000 becomes 0x0. The
  // pattern for "+0x0]" further down relies on this shortening.
  text = std::regex_replace(text, std::regex("0x0*([0-9a-f])"), "0x$1");
  // Has to come before "far " is removed, or a far return with an operand would turn into a near
  // one.
  text = std::regex_replace(text, std::regex("^ret far"), "retf");
  text = std::regex_replace(text, std::regex("\\bfar "), "");
  text = std::regex_replace(text, std::regex("\\*1\\b"), "");
  // The first half takes word, dword, qword and longer names ending in word; the size is dropped
  // on both sides, so this comparison does not check it.
  text = std::regex_replace(text, std::regex("\\b[a-z]*word ptr |\\bbyte ptr "), "");
  text = std::regex_replace(text, std::regex("\\+0x0\\]"), "]");
  // A bare address with ds, the default segment, loses the prefix: ds:0x1234 becomes [0x1234].
  text = std::regex_replace(text, std::regex("\\bds:(0x[0-9a-f]+)"), "[$1]");
  // The other segments change the meaning and are kept: fs:0x0 becomes fs:[0x0].
  text = std::regex_replace(text, std::regex("\\b([cefgs]s):(0x[0-9a-f]+)"), "$1:[$2]");
  text = std::regex_replace(text, std::regex("\\s+"), " ");
  // Runs after blanks are reduced to single ones, so one optional blank on each side of the comma
  // is enough.
  text = std::regex_replace(text, std::regex(" ?, ?"), ",");
  return std::regex_replace(text, std::regex("^\\s+|\\s+$"), "");
}

// Maps the different names of one operation to a single one, such as jnz to jne and lret to retf.
// The keys are lower case, so the text must have gone through Normalise first. A name that is not
// in the table comes back unchanged.
std::string NormaliseMnemonic(std::string mnemonic) {
  static const std::map<std::string, std::string> Same = {
      {"jz", "je"},    {"jnz", "jne"},    {"jnb", "jae"},   {"jnbe", "ja"},    {"jnl", "jge"},
      {"jnle", "jg"},  {"movabs", "mov"}, {"jmpf", "jmp"},  {"callf", "call"}, {"lcall", "call"},
      {"ljmp", "jmp"}, {"retf", "retf"},  {"lret", "retf"}, {"iretw", "iret"}, {"iret", "iret"}};
  const auto same = Same.find(mnemonic);
  return same == Same.end() ? mnemonic : same->second;
}

// Splits an Intel-syntax text into mnemonic and operands, prefixes such as
// rep kept with the mnemonic.
Decoded Split(std::size_t length, const std::string& text) {
  const std::string normal = Normalise(text);
  // Group 1 takes the prefixes with their blanks, group 2 the mnemonic, group 3 whatever follows:
  // "mov bp,sp" gives nothing, "mov" and "bp,sp". For "ret" the third group is empty.
  static const std::regex Form("^((?:(?:rep|repe|repne|lock|bnd|notrack) )*)(\\S+) ?(.*)$");
  std::smatch parts;
  std::regex_match(normal, parts, Form);
  return {length, parts[1].str() + NormaliseMnemonic(parts[2].str()), parts[3].str()};
}

// objdump's reading of the bytes, one instruction a line: "  3:\t8b ec \tmov bp,sp".
std::vector<Decoded> Objdump(const std::vector<std::uint8_t>& code, CpuMode mode) {
  TempDir dir;
  dir.write("code.bin", code);
  // Intel syntax puts the operands in the order the decoder's text has. An x86 instruction has at
  // most 15 bytes, so a width of 16 keeps each on one line; a wrapped one would be counted too
  // short below.
  const testing::BinaryResult dump =
      RunTool({"objdump", "-D", "-b", "binary", "-m", ObjdumpMachine(mode), "-M", "intel",
               "--insn-width=16", dir / "code.bin"});
  EXPECT_EQ(dump.exitCode, 0) << dump.err;
  std::vector<Decoded> result;
  static const std::regex Line("^\\s*[0-9a-f]+:\\t((?:[0-9a-f]{2} )+)\\s*\\t(.*)$");
  for (const std::string& line : testing::Lines(dump.out)) {
    std::smatch parts;
    // Passes over the headings and blank lines objdump prints around the listing.
    if (!std::regex_match(line, parts, Line)) continue;
    // Each byte takes three characters, two digits and a blank: "8b ec " is 6 long, hence 2 bytes.
    result.push_back(Split(parts[1].str().size() / 3, parts[2].str()));
  }
  return result;
}

TEST(X86Decoder, AgreesWithObjdumpOnLengthMnemonicAndOperandsInEachMode) {
  ASSERT_TRUE(DecoderAvailable()) << "this build has no Zydis";
  ASSERT_TRUE(OnPath("objdump")) << "objdump is not installed (binutils)";
  for (const auto& [mode, instructions] : Instructions) {
    std::vector<std::uint8_t> code;
    std::vector<Decoded> ours;
    for (const std::string& hex : instructions) {
      const std::vector<std::uint8_t> bytes = Hex(hex);
      const auto decoded = DecodeInstruction(bytes, mode);
      ASSERT_TRUE(decoded) << hex;
      // The size of the block so far is the address this instruction gets in objdump's view, and
      // relative branches print their target from it. "E8 12 00" in the 16-bit list starts at 10,
      // so its target is 10 + 3 + 18 = 31, or 0x1f.
      ours.push_back(Split(decoded->Length, FormatInstruction(bytes, mode, code.size())));
      code.insert(code.end(), bytes.begin(), bytes.end());
    }
    const std::vector<Decoded> theirs = Objdump(code, mode);
    // The loop below indexes both lists alike, so the counts must agree; one instruction read as
    // two would shift all that follow.
    ASSERT_EQ(theirs.size(), ours.size()) << ModeBits(mode) << "-bit";
    for (std::size_t i = 0; i < ours.size(); ++i) {
      SCOPED_TRACE(std::to_string(ModeBits(mode)) + "-bit " + instructions[i]);
      EXPECT_EQ(ours[i].Length, theirs[i].Length);
      EXPECT_EQ(ours[i].Mnemonic, theirs[i].Mnemonic);
      EXPECT_EQ(ours[i].Operands, theirs[i].Operands);
    }
  }
}

// One instruction with everything the decoder should report about it. Flags left out of a field's
// braces are false, so {Immediate, 6, 4} is a plain 4-byte value at offset 6.
struct FieldCase {
  CpuMode Mode;
  std::string Bytes;
  std::vector<OperandField> Fields;  // kind, offset, size, relative, rip, absolute, loads
  // True for returns, unconditional jumps, hlt, ud2 and int3. Calls and conditional jumps have
  // false, because execution can go on behind them.
  bool Leaves;
  std::string MaskedText;  // with every field masked
};

TEST(X86Decoder, ReportsEachOperandFieldAndWritesMaskedFieldsAsQuestionMarks) {
  using enum FieldKind;
  // Offsets count from the first byte of the instruction. In "C7 05 00 30 40 00 01 00 00 00" two
  // bytes come before the displacement, which puts it at 2 and the immediate at 2 + 4 = 6. Each
  // masked byte turns into two question marks, so a 4-byte field shows eight and a 1-byte field
  // two.
  const FieldCase cases[] = {
      {CpuMode::Long64, "E8 10 00 00 00", {{Immediate, 1, 4, true}}, false, "call ????????"},
      {CpuMode::Long64, "EB FE", {{Immediate, 1, 1, true}}, true, "jmp ??"},
      {CpuMode::Long64,
       "48 8B 05 F9 2F 00 00",
       {{Displacement, 3, 4, false, true}},
       false,
       "mov rax, qword ptr [rip+????????]"},
      {CpuMode::Long64,
       "FF 25 02 20 00 00",
       {{Displacement, 2, 4, false, true}},
       true,
       "jmp qword ptr [rip+????????]"},
      {CpuMode::Protected32,
       "C7 05 00 30 40 00 01 00 00 00",
       {{Displacement, 2, 4, false, false, true}, {Immediate, 6, 4}},
       false,
       "mov dword ptr [????????], ????????"},
      {CpuMode::Protected32,
       "B9 00 20 40 00",
       {{Immediate, 1, 4, false, false, false, true}},
       false,
       "mov ecx, ????????"},
      {CpuMode::Protected32,
       "8B 45 08",
       {{Displacement, 2, 1}},
       false,
       "mov eax, dword ptr [ebp+??]"},
      {CpuMode::Real16,
       "BA 0C 01",
       {{Immediate, 1, 2, false, false, false, true}},
       false,
       "mov dx, ????"},
      {CpuMode::Real16,
       "9A 00 01 00 20",
       {{FarOffset, 1, 2}, {FarSegment, 3, 2}},
       false,
       "call far 0x2000:0x0100"},
      {CpuMode::Real16, "C3", {}, true, "ret"},
      {CpuMode::Real16, "CB", {}, true, "ret far"},
      {CpuMode::Real16, "CF", {}, true, "iret"},
      {CpuMode::Protected32, "F4", {}, true, "hlt"},
      {CpuMode::Protected32, "FF E0", {}, true, "jmp eax"},
      {CpuMode::Protected32, "0F 0B", {}, true, "ud2"},
      {CpuMode::Protected32, "CC", {}, true, "int3"},
      {CpuMode::Protected32, "74 05", {{Immediate, 1, 1, true}}, false, "jz ??"},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(std::to_string(ModeBits(c.Mode)) + "-bit " + c.Bytes);
    const std::vector<std::uint8_t> bytes = Hex(c.Bytes);
    const auto decoded = DecodeInstruction(bytes, c.Mode);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->Length, bytes.size());
    EXPECT_EQ(decoded->LeavesStraightLine, c.Leaves);
    // Has to be an ASSERT, since the loop reads both vectors at the same index.
    ASSERT_EQ(decoded->Fields.size(), c.Fields.size());
    for (std::size_t i = 0; i < c.Fields.size(); ++i) {
      const OperandField& ours = decoded->Fields[i];
      const OperandField& want = c.Fields[i];
      EXPECT_EQ(ours.Kind, want.Kind);
      EXPECT_EQ(ours.Offset, want.Offset);
      EXPECT_EQ(ours.Size, want.Size);
      EXPECT_EQ(ours.Relative, want.Relative);
      EXPECT_EQ(ours.RipRelative, want.RipRelative);
      EXPECT_EQ(ours.Absolute, want.Absolute);
      EXPECT_EQ(ours.LoadsRegister, want.LoadsRegister);
    }
    // The far pointer's offset masked alone: its text stays (objdump's form).
    const bool farPointer = !c.Fields.empty() && c.Fields[0].Kind == FarOffset;
    // The mask has one entry per byte of the instruction, and 16 are enough for the longest. For a
    // far pointer it is empty, so the expected text shows both numbers.
    EXPECT_EQ(FormatInstruction(bytes, c.Mode, 0, std::vector<bool>(farPointer ? 0 : 16, true)),
              c.MaskedText);
  }
}

TEST(X86Decoder, WritesAFieldMaskedInPartByItsBytes) {
  // A mask may be shorter than the instruction; bytes beyond its end count as not masked. Entries
  // 1 and 2 cover the two low bytes of the field, and as the number is stored low byte first, the
  // question marks stand at its right end.
  const std::vector<bool> low = {false, true, true};
  EXPECT_EQ(FormatInstruction(Hex("E8 10 20 00 00"), CpuMode::Protected32, 0, low),
            "call 0x0000????");
  // The field holds 00002FF9h and only its lowest byte, F9 at offset 3, is masked, which leaves
  // 00002F in front of the marks.
  EXPECT_EQ(FormatInstruction(Hex("48 8B 05 F9 2F 00 00"), CpuMode::Long64, 0,
                              {false, false, false, true}),
            "mov rax, qword ptr [rip+0x00002F??]");
}

TEST(X86Decoder, RefusesTruncatedAndInvalidBytes) {
  // A call short of one byte, a prefix with nothing behind it, an opcode the decoder does not
  // accept, and no bytes at all. Both functions have to refuse alike: no value from one, an empty
  // text from the other.
  for (const auto& [mode, hex] :
       std::vector<std::pair<CpuMode, std::string>>{{CpuMode::Long64, "E8 10 00 00"},
                                                    {CpuMode::Long64, "48"},
                                                    {CpuMode::Real16, "0F FF"},
                                                    {CpuMode::Long64, ""}}) {
    SCOPED_TRACE(hex);
    EXPECT_FALSE(DecodeInstruction(Hex(hex), mode));
    EXPECT_EQ(FormatInstruction(Hex(hex), mode, 0), "");
  }
}

}  // namespace
}  // namespace corvelan
