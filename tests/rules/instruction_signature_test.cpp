/*
 * Checks how the instructions of several files are merged into one signature: which bytes stay,
 * which become wildcards, and where the signature ends. Code is written as hex text, turned into
 * bytes, passed to the builder and printed back as text, so expected and actual tokens can be read
 * side by side. The builder can decode the files itself or read their instructions through caches,
 * and two of the tests require both ways to give the same signature. The last test covers the
 * start bytes signature, which keeps the addresses that the other one masks.
 */
#include "rules/instruction_signature.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace corvelan {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Expects hex numbers separated by white space. std::stoul throws on a word that does not begin as
// a number, and a value above FF would lose its upper bits in the cast.
Bytes Hex(const std::string& text) {
  Bytes bytes;
  std::istringstream in(text);
  std::string byte;
  while (in >> byte) bytes.push_back(static_cast<std::uint8_t>(std::stoul(byte, nullptr, 16)));
  return bytes;
}

// The tokens line by line, "|" between lines: "E8 ?? ?? ?? ?? | C3".
std::string Text(const Signature& s) {
  static const char* Digits = "0123456789ABCDEF";
  std::string out;
  for (const SignatureLine& line : s.Lines) {
    if (!out.empty()) out += " | ";
    // Lines do not own tokens: First and Count pick a range out of the one flat token list.
    for (std::size_t i = line.First; i < line.First + line.Count; ++i) {
      const SignatureToken& t = s.Tokens[i];
      if (i > line.First) out += ' ';
      // Each half of the byte is shown by its own half of the mask, so value B0 with mask F0
      // prints as "B?". A half with only some mask bits set would print as a full digit.
      out += (t.Mask & 0xF0) ? Digits[t.Value >> 4] : '?';
      out += (t.Mask & 0x0F) ? Digits[t.Value & 0x0F] : '?';
    }
  }
  return out;
}

// The last three members have defaults, so a row names them only when it needs them. images holds
// one range for each file. patched is indexed by byte: {false, true} marks byte 1 of B9 34 12 00
// 00, and the whole four-byte field becomes wildcards.
struct Case {
  const char* what;
  CpuMode mode;
  std::vector<std::string> files;
  const char* tokens;
  std::vector<AddressRange> images{};
  bool smallAddresses = false;
  std::vector<bool> patched{};
};

TEST(InstructionSignature, MasksOperandsByWhatTheyHoldAndEndsWithTheStraightLine) {
  // The rows' little-endian 00 20 40 00 is 402000h and lies inside; 00 00 00 10 is 10000000h and
  // lies outside.
  const AddressRange image{0x400000, 0x410000};
  // Two kinds of masking meet here. Where the instructions line up, a differing operand goes
  // whole, so 11 and 1F do not leave a 1. Where they part, bytes are compared by halves: B0 01
  // against B4 02 gives B? 0?. Wildcards at the end are dropped with their instruction, which is
  // why the first row stops at 31 C0 and not at the E9, and the second loses both its call and its
  // jump.
  const Case cases[] = {
      {"a call's distance is layout even where the files agree; the end follows the jmp, "
       "not the padding",
       CpuMode::Long64,
       {"48 83 EC 28 E8 10 00 00 00 31 C0 E9 00 01 00 00 CC CC 90 90",
        "48 83 EC 28 E8 10 00 00 00 31 C0 E9 00 01 00 00 CC CC 90 90"},
       "48 83 EC 28 | E8 ?? ?? ?? ?? | 31 C0"},
      {"a rule does not end in the wildcards of an instruction: it goes whole",
       CpuMode::Long64,
       {"48 83 EC 28 E8 10 00 00 00 E9 00 01 00 00", "48 83 EC 28 E8 10 00 00 00 E9 00 01 00 00"},
       "48 83 EC 28"},
      {"a RIP-relative displacement is layout; ret ends the block",
       CpuMode::Long64,
       {"48 8B 05 F9 2F 00 00 C3 55", "48 8B 05 F9 2F 00 00 C3 56"},
       "48 8B 05 ?? ?? ?? ?? | C3"},
      {"a shared short jump stays; a differing immediate goes whole, never by nibble",
       CpuMode::Protected32,
       {"74 05 B8 11 00 00 00 C3", "74 05 B8 1F 00 00 00 C3"},
       "74 05 | B8 ?? ?? ?? ?? | C3"},
      {"a 32-bit value inside the image is layout, one outside stays",
       CpuMode::Protected32,
       {"68 00 20 40 00 68 00 00 00 10 C3", "68 00 20 40 00 68 00 00 00 10 C3"},
       "68 ?? ?? ?? ?? | 68 00 00 00 10 | C3",
       {image, image}},
      {"an absolute memory address inside the image is layout",
       CpuMode::Protected32,
       {"A1 10 20 40 00 8B 45 08 C3", "A1 10 20 40 00 8B 45 08 C3"},
       "A1 ?? ?? ?? ?? | 8B 45 08 | C3",
       {image, image}},
      {"a last instruction cut by the end of the bytes is left out",
       CpuMode::Long64,
       {"55 48 89 E5 48 8B 05 F9", "55 48 89 E5 48 8B 05 F9"},
       "55 | 48 89 E5"},
      {"files that part are taken byte by byte up to where they meet again",
       CpuMode::Protected32,
       {"55 89 E5 B0 01 31 C0 C3", "55 89 E5 B4 02 31 C0 C3"},
       "55 | 89 E5 | B? 0? | 31 C0 | C3"},
      {"a relocated field goes whole",
       CpuMode::Protected32,
       {"B9 34 12 00 00 C3", "B9 34 12 00 00 C3"},
       "B9 ?? ?? ?? ?? | C3",
       {},
       false,
       {false, true}},
      {"a DOS offset in dx for int 21h is layout; a segment through ax stays",
       CpuMode::Real16,
       {"B8 20 00 8E D8 BA 10 01 B4 09 CD 21 C3", "B8 20 00 8E D8 BA 10 01 B4 09 CD 21 C3"},
       "B8 20 00 | 8E D8 | BA ?? ?? | B4 09 | CD 21 | C3",
       {{0x100, 0x200}, {0x100, 0x200}},
       true},
      {"a DOS offset in dx that is overwritten before the call stays",
       CpuMode::Real16,
       {"BA 10 01 31 D2 B4 09 CD 21 C3", "BA 10 01 31 D2 B4 09 CD 21 C3"},
       "BA 10 01 | 31 D2 | B4 09 | CD 21 | C3",
       {{0x100, 0x200}, {0x100, 0x200}},
       true},
      {"a near call's distance in 16-bit code is layout",
       CpuMode::Real16,
       {"E8 12 00 B4 4C CD 21", "E8 34 00 B4 4C CD 21"},
       "E8 ?? ?? | B4 4C | CD 21"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Bytes> files;
    for (const std::string& hex : c.files) files.push_back(Hex(hex));
    const InstructionSignature built =
        BuildInstructionSignature({.Files = files,
                                   .Mode = c.mode,
                                   .Images = c.images,
                                   .SmallAddresses = c.smallAddresses,
                                   .Patched = c.patched});
    // Compared before the last file is lengthened, so this is the result for files of equal
    // length.
    EXPECT_EQ(Text(built.Tokens), c.tokens);
    // Read through caches of the files' instructions, with a file longer
    // than the others: the same signature.
    files.back().insert(files.back().end(), {0xE8, 0x00, 0x00, 0x00});
    std::vector<InstructionCache> caches;
    // decoded keeps pointers into this vector. Without the reserve a later emplace_back could move
    // the caches and leave the earlier pointers dangling.
    caches.reserve(files.size());
    std::vector<InstructionCache*> decoded;
    // Built from the lengthened files. In the row with the cut instruction the extra bytes
    // complete 48 8B 05 in the last file, but it is still cut in the first, so it must stay out.
    for (const Bytes& file : files) decoded.push_back(&caches.emplace_back(file, c.mode));
    const InstructionSignature cached =
        BuildInstructionSignature({.Files = files,
                                   .Mode = c.mode,
                                   .Images = c.images,
                                   .SmallAddresses = c.smallAddresses,
                                   .Patched = c.patched,
                                   .Decoded = decoded});
    EXPECT_EQ(Text(cached.Tokens), c.tokens);
  }
}

// The instructions start at 0, 1, 3, 5, 10 and 15. B0 01 and B4 02 are different instructions, so
// the streams part at 1 and meet again at the xor at 3.
TEST(InstructionSignature, SaysWhereStreamsPartAndWhyEachPositionIsOpen) {
  const std::vector<Bytes> files = {Hex("55 B0 01 31 C0 E8 00 01 00 00 B9 05 00 00 00 C3"),
                                    Hex("55 B4 02 31 C0 E8 00 02 00 00 B9 07 00 00 00 C3")};
  const InstructionSignature built =
      BuildInstructionSignature({.Files = files, .Mode = CpuMode::Protected32});
  EXPECT_EQ(built.Resyncs,
            std::vector<std::string>{"the files' instructions part at 1 and meet again at 3"});
  // Stops the test before an empty value is read.
  ASSERT_TRUE(built.BlockEnd);
  // The offset of the ret, the last of the 16 bytes.
  EXPECT_EQ(*built.BlockEnd, 15u);
  // The four displacement bytes of the call, which count as layout although they also differ.
  EXPECT_EQ(built.Tokens.countOf(WildcardReason::Layout), 4u);
  // Four bytes of the mov immediate, open as a whole though only the first differs, and the two
  // half-masked bytes where the streams part.
  EXPECT_EQ(built.Tokens.countOf(WildcardReason::Differs), 4u + 2u);
  ASSERT_EQ(built.Tokens.Lines.size(), 6u);
  // No single instruction covers the bytes where the files part, so that line has no text.
  EXPECT_EQ(built.Tokens.Lines[1].Text, "");
  EXPECT_EQ(built.Tokens.Lines[3].Text, "call ????????");
  EXPECT_EQ(built.Tokens.Lines[4].Text, "mov ecx, ????????");
  // The two files load 5 and 7, which makes two variants.
  EXPECT_EQ(built.Tokens.Lines[4].Variants, 2u);
}

// Bytes that are hardly code part and meet again every few bytes, and end
// inside an instruction: read through caches of the files' instructions
// (one file longer than the others), the signature is the one the files'
// own decoding gives, resyncs and lines included.
TEST(InstructionSignature, CachedInstructionsGiveTheSameSignatureOnBytesThatAreNoCode) {
  // The fixed seed gives the same bytes on every run, so a failing round can be repeated.
  std::mt19937 random(3);
  for (int round = 0; round < 40; ++round) {
    const CpuMode mode = round % 2 == 0 ? CpuMode::Real16 : CpuMode::Long64;
    Bytes start(300);
    for (std::uint8_t& byte : start) byte = static_cast<std::uint8_t>(random());
    // Two to four copies of the same bytes, which the loop below then makes differ by replacing
    // about one byte in eight.
    std::vector<Bytes> files(2 + round % 3, start);
    for (Bytes& file : files) {
      for (std::uint8_t& byte : file) {
        if (random() % 8 == 0) byte = static_cast<std::uint8_t>(random());
      }
    }
    // Only the first file grows, to 307 bytes; the table test above lengthens the last one
    // instead.
    files.front().resize(files.front().size() + 7, 0x0F);
    const InstructionInput plain{.Files = files, .Mode = mode, .BlockEnd = false};
    std::vector<InstructionCache> caches;
    caches.reserve(files.size());
    std::vector<InstructionCache*> decoded;
    for (const Bytes& file : files) decoded.push_back(&caches.emplace_back(file, mode));
    // A copy that differs from plain only in Decoded, so any difference in the result comes from
    // the caches.
    InstructionInput viaCache = plain;
    viaCache.Decoded = decoded;
    const InstructionSignature want = BuildInstructionSignature(plain);
    // Makes sure the round tests something: if the streams never parted, the comparison below
    // would say little. Another seed or replacement rate can trip this.
    ASSERT_FALSE(want.Resyncs.empty());
    // Twice: the second reads instructions the first decoded.
    for (int pass = 0; pass < 2; ++pass) {
      const InstructionSignature got = BuildInstructionSignature(viaCache);
      EXPECT_EQ(Text(got.Tokens), Text(want.Tokens)) << "round " << round;
      EXPECT_EQ(got.Resyncs, want.Resyncs) << "round " << round;
      EXPECT_EQ(got.Tokens.FrontTrim, want.Tokens.FrontTrim);
      // The loop indexes both lists by the size of one, so they must be equally long before it
      // runs.
      ASSERT_EQ(got.Tokens.Lines.size(), want.Tokens.Lines.size());
      for (std::size_t i = 0; i < got.Tokens.Lines.size(); ++i) {
        EXPECT_EQ(got.Tokens.Lines[i].Text, want.Tokens.Lines[i].Text);
      }
    }
  }
}

TEST(InstructionSignature, StartBytesKeepAddressesAndStopAtAnInstructionBoundary) {
  // A thunk: jmp [import] and padding, the same in both files but for one byte.
  const std::vector<Bytes> files = {Hex("FF 25 00 20 40 00 00 00 00 00 00 00 00 00 00 00 00 00"),
                                    Hex("FF 25 00 20 40 00 00 00 00 00 00 00 00 00 00 01 00 00")};
  const Signature start =
      BuildStartBytesSignature({.Files = files, .Mode = CpuMode::Protected32}, 16);
  // The limit of 16 covers bytes 0 to 15, and the files first differ at 15. The jmp takes 6 bytes
  // and each 00 00 takes 2, so byte 15 belongs to the instruction at 14, which goes as a whole and
  // leaves 6 + 4 * 2 = 14 bytes.
  EXPECT_EQ(Text(start), "FF 25 00 20 40 00 | 00 00 | 00 00 | 00 00 | 00 00");
  EXPECT_EQ(start.Lines[0].Text, "jmp dword ptr [0x00402000]");
}

}  // namespace
}  // namespace corvelan
