/*
 * Builds the starting inputs for the fuzz targets and the word list for their mutations. Small
 * helpers lay out COM, MZ, NE, PE and linear images and put a jump-rich code block where execution
 * starts, so a seed gets past header parsing at once. The seed functions wrap those images in the
 * byte layout their target decodes: bare image, setup bytes plus code, separated sections, or an
 * encoded whole run. Nothing is shared between calls, but the layouts must stay in step with the
 * targets' decoders.
 */
#include "fuzz/seed_corpus.h"

#include <cstdint>
#include <string_view>

#include "fuzz/input_sections.h"
#include "fuzz/whole_run_target.h"
#include "support/option_table.h"
#include "testlib/exe_builder.h"

namespace corvelan::fuzz {

namespace {
using testing::Bytes;

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Code the jump-following macros have something to follow in: a short jump,
// a near call, a MOV of a target, a far jump and a 32-bit jump.
Bytes Code(std::uint8_t variant) {
  // The variant fills only bytes 9 and 22 of the 24, so two files with different variants agree
  // everywhere else and give a signature with known gaps. The short jump at 0 skips two bytes to
  // the call at 4, and that call's 16-bit displacement of 3 leads from 7 to the E9 at 10.
  return {0xEB, 0x02, 0x90, 0x90, 0xE8, 0x03, 0x00, 0xB8, 0x10, variant, 0xE9,    0x04,
          0x00, 0x00, 0x00, 0x9A, 0x00, 0x00, 0x01, 0x00, 0xFF, 0x25,    variant, 0xC3};
}

Bytes WithCode(Bytes image, std::size_t at, std::uint8_t variant) {
  testing::Put(image, at, Code(variant));
  return image;
}

Bytes Mz(std::uint8_t variant) {
  // 0x34 is the entry point in the file: 2 header paragraphs (0x20) + cs 1 (0x10) + ip 4. Change
  // one of these and the offset must follow, or the code lies off the entry.
  return WithCode(testing::BuildMz({.headerParagraphs = 2, .cs = 1, .ip = 4, .size = 0x100}), 0x34,
                  variant);
}

Bytes Ne(std::uint8_t variant) {
  // Segment 2 starts at sector 0x20, shifted left by 4 to 0x200, and ip 0x10 makes the entry
  // 0x210.
  return WithCode(
      testing::BuildNe(
          {.shift = 4, .cs = 2, .ip = 0x10, .segmentSectors = {0x10, 0x20, 0x30}, .size = 0x400}),
      0x210, variant);
}

Bytes Pe(bool plus, std::uint8_t variant) {
  // RVA 0x1010 lies 0x10 into the section at 0x1000, whose data starts at 0x200 in the file, hence
  // 0x210.
  return WithCode(
      testing::BuildPe({.plus = plus,
                        .entryRva = 0x1010,
                        .sections = {{0x1000, 0x200, 0x200, 0x200}, {0x2000, 0x400, 0x100, 0x100}},
                        .size = 0x500}),
      0x210, variant);
}

Bytes Linear(std::string_view signature) { return testing::BuildLinear(signature, 0x80, 0x200); }

Bytes Com(std::uint8_t variant, std::size_t size = 0) {
  Bytes image = WithCode({}, 0, variant);
  testing::PadTo(image, size);
  return image;
}

// A DOS EXE whose table patches two words of a 300h-byte load image.
Bytes MzRelocated() {
  Bytes image = testing::BuildMz({.headerParagraphs = 4, .size = 0x400});
  // One full 512-byte page and 0x100 bytes of the second make 0x300, counted from the start of the
  // file with its 0x40-byte header.
  testing::Put16(image, 0x02, 0x100);  // bytes on the last page
  testing::Put16(image, 0x04, 2);      // pages
  testing::Put16(image, 0x06, 2);      // relocation count
  testing::Put16(image, 0x18, 0x1C);   // relocation table
  // Each entry is an offset in the low word and a segment in the high one: 0000:0010 patches image
  // offset 0x10, and 0010:0002 patches 0x102. Behind the header these are file offsets 0x50 and
  // 0x142.
  testing::Put32(image, 0x1C, 0x00000010);
  testing::Put32(image, 0x20, 0x00100002);
  return image;
}

// A PE32 whose base relocation block patches three places of its code section.
Bytes PeRelocated() {
  Bytes image =
      testing::BuildPe({.entryRva = 0x1010,
                        .sections = {{0x1000, 0x200, 0x200, 0x200}, {0x2000, 0x400, 0x200, 0x200}},
                        .size = 0x600});
  // The optional header follows the 4-byte signature and the 20-byte file header of a PE header at
  // 0x80.
  const std::size_t optional = 0x80 + 0x18;
  testing::Put32(image, optional + 0x24, 0x200);  // file alignment
  testing::Put32(image, optional + 0x5C, 16);     // data directories
  // Directory 5 is the base relocation table; directories are 8 bytes each and start at 0x60 in a
  // PE32. RVA 0x2000 is the second section, stored at file offset 0x400.
  testing::Put32(image, optional + 0x60 + 5 * 8, 0x2000);
  testing::Put32(image, optional + 0x60 + 5 * 8 + 4, 0x10);
  testing::Put32(image, 0x400, 0x1000);  // page
  // 8 bytes of block header and four 2-byte entries; a changed entry count must change this and
  // the directory size above.
  testing::Put32(image, 0x404, 0x10);    // block size
  // Two HIGHLOW entries, a DIR64 one and the padding that ends the block.
  const std::uint16_t entries[] = {0x3010, 0x3020, 0xA030, 0x0000};
  // The top four bits of an entry are its type, the low twelve the offset in the page: 0x3010
  // patches RVA 0x1010, file offset 0x210.
  for (std::size_t i = 0; i < std::size(entries); ++i)
    testing::Put16(image, 0x408 + 2 * i, entries[i]);
  return image;
}

// An NE whose one segment carries an additive and a chained relocation.
Bytes NeRelocated() {
  Bytes image =
      testing::BuildNe({.shift = 4, .cs = 1, .ip = 0, .segmentSectors = {0x20}, .size = 0x300});
  // The segment table starts 0x40 into the NE header at 0x80. The sole segment's data is at sector
  // 0x20 << 4 = 0x200.
  const std::size_t entry = 0x80 + 0x40;
  testing::Put16(image, entry + 2, 0x20);    // segment length
  testing::Put16(image, entry + 4, 0x0100);  // has relocations
  testing::Put16(image, 0x204, 0x0008);      // chain: 4 -> 8 -> end
  testing::Put16(image, 0x208, 0xFFFF);
  // The relocation count must directly follow the segment data, so it sits at 0x200 + 0x20; the
  // 8-byte records come right behind it.
  testing::Put16(image, 0x220, 2);  // records
  // Flags 0: the chain starts at offset 4, whose word holds 8, whose word holds the FFFF end mark,
  // so one record patches two places.
  testing::Put(image, 0x222, Bytes{3, 0, 4, 0, 1, 0, 2, 0});
  // Flag 4 marks the record as additive, so it patches offset 0x10 alone and follows no chain.
  testing::Put(image, 0x22A, Bytes{2, 4, 0x10, 0, 1, 0, 2, 0});
  return image;
}

// Files have no names here: the decoder names them by position from WholeRunFileNames (A.EXE,
// B.EXE, c.exe and so on) and drops those past the tenth. Words that name a file must match that
// order.
WholeRunInput Family(std::vector<std::string> words, const std::vector<Bytes>& files) {
  WholeRunInput input;
  input.words = std::move(words);
  for (const Bytes& file : files) input.files.push_back(Text(file));
  return input;
}
}  // namespace

// Besides one plain image per format, these hold edge cases: a cs of 0xFFF0 that wraps to 0x100
// bytes below the load image, a new-header offset past the end of the file, a segment with sector
// 0 and an entry RVA that no section covers.
std::vector<Seed> HeadersSeeds() {
  return {
      {"com", Text(Com(1))},
      {"mz", Text(Mz(1))},
      {"zm", Text(testing::BuildMz({.cs = 0xFFF0, .ip = 0x120, .zm = true, .size = 0x80}))},
      {"mz-new-header-beyond", Text(testing::BuildMz({.newHeaderOffset = 0x400, .size = 0x80}))},
      {"ne", Text(Ne(1))},
      {"ne-empty-segment", Text(testing::BuildNe({.cs = 1, .segmentSectors = {0}, .size = 0x100}))},
      {"le", Text(Linear("LE"))},
      {"lx", Text(Linear("LX"))},
      {"pe32", Text(Pe(false, 1))},
      {"pe32plus", Text(Pe(true, 1))},
      {"pe-no-sections", Text(testing::BuildPe({.entryRva = 0x100, .size = 0x200}))},
  };
}

std::vector<Seed> RelocationsSeeds() {
  std::vector<Seed> seeds = HeadersSeeds();
  seeds.push_back({"mz-relocated", Text(MzRelocated())});
  seeds.push_back({"pe-relocated", Text(PeRelocated())});
  seeds.push_back({"ne-relocated", Text(NeRelocated())});
  return seeds;
}

// Start-up code of each mode as compilers and assemblers write it, behind the
// target's setup bytes (mode and file count first).
std::vector<Seed> InstructionsSeeds() {
  const auto seed = [](const char* name, std::uint8_t setup, const Bytes& code) {
    Bytes bytes = {setup, 1, 2, 0x21};
    bytes.insert(bytes.end(), code.begin(), code.end());
    return Seed{name, Text(bytes)};
  };
  return {
      seed("com-dos-call", 0x88,
           {0xB4, 0x30, 0xCD, 0x21, 0xE8, 0x12, 0x00, 0xBA, 0x10, 0x01, 0xB4, 0x09, 0xCD, 0x21,
            0xC3, 0x00, 0x00}),
      seed("pe32-thunk", 0x85,
           {0xC7, 0x05, 0x6C, 0x60, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE9, 0xA1, 0xFC, 0xFF,
            0xFF, 0x90}),
      seed("pe64-startup", 0x8A, {0x48, 0x83, 0xEC, 0x28, 0x48, 0x8B, 0x05, 0xF9, 0x2F, 0x00,
                                  0x00, 0xC7, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE8, 0x10, 0x00,
                                  0x00, 0x00, 0x90, 0x90, 0x48, 0x83, 0xC4, 0x28, 0xC3, 0xCC}),
  };
}

std::vector<Seed> RulesSeeds() {
  // One seed in readable form; the loop below packs it into the target's byte order.
  struct Family {
    const char* name;
    std::uint8_t recipe;  // kind, start base and IP change, as the target reads them
    std::uint16_t value;  // the /GOTO, /END or IP value
    std::uint32_t start;  // every file's start position
    std::string names, options, macro;
    std::vector<Bytes> files;
  };
  // Kind sits in the low three bits, the start base from bit 3 and the IP change from bit 5, so Ne
  // | Goto is 0x0B. Pe and Ne hide the image builders of the same name inside this function.
  constexpr std::uint8_t Pe = 4, Ne = 3, Dos = 1, Goto = 1 << 3, End = 2 << 3, Add = 2 << 5;
  const Family families[] = {
      {"pe-entry", Pe, 0, 0x400, "A.EXE\nB.EXE", "/EXT", "", {Code(1), Code(2)}},
      {"dos-macro",
       Dos,
       0,
       0x34,
       "FAMILY1.EXE\nFAMILY2.EXE\nFAMILY3.EXE",
       "/MACROjj_4",
       "jj_4",
       {Code(1), Code(2), Code(3)}},
      {"ne-goto",
       Ne | Goto,
       0x210,
       0x210,
       "*/ \"x\".EXE\nb.exe",
       "/GOTO$210 /NAME\"a b\"",
       "",
       {Code(1), Code(1)}},
      {"com-end-addip",
       End | Add,
       0x20,
       0,
       "D.COM\n9.COM",
       "/END32 /ADDIP-2",
       "rk",
       {Code(4), Code(5)}},
  };
  std::vector<Seed> seeds;
  for (const Family& family : families) {
    std::string bytes(1, static_cast<char>(family.recipe));
    // Both numbers go in low byte first: value 0x210 becomes 10 02. With the recipe byte they make
    // a fixed 7-byte head, and the names follow it without a separator.
    for (int i = 0; i < 2; ++i) bytes += static_cast<char>(family.value >> (8 * i));
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>(family.start >> (8 * i));
    bytes += family.names;
    for (const std::string& section : {family.options, family.macro}) {
      bytes += std::string(SectionSeparator) + section;
    }
    for (const Bytes& file : family.files) bytes += std::string(SectionSeparator) + Text(file);
    seeds.push_back({family.name, bytes});
  }
  return seeds;
}

std::vector<Seed> WholeRunSeeds() {
  std::vector<std::pair<std::string, WholeRunInput>> inputs = {
      {"mz-family", Family({"/EXT", "/MACROjj", "*.EXE"}, {Mz(1), Mz(2), Mz(3)})},
      {"ne-pair-named",
       Family({"/EXT", "/OVER", "/NAME/work/sig.inc", "A.EXE", "B.EXE"}, {Ne(1), Ne(2)})},
      {"pe-diff",
       Family({"/DIFF", "/MACROr", "--", "A.EXE", "B.EXE"}, {Pe(false, 1), Pe(true, 2)})},
      {"com-setip-bin", Family({"/BIN", "/SETIP4", "A.EXE", "B.EXE"}, {Com(1), Com(2)})},
      {"le-ignored", Family({"/EXT", "a", "b"}, {Linear("LE"), Linear("LX")})},
      {"ten-files",
       Family({"/STOPB40", "/PASLEN20", "*"},
              {Com(1), Com(2), Com(3), Com(4), Com(5), Com(6), Com(7), Com(8), Com(9), Com(10)})},
      {"long-options", Family({"--yara=/work/rule.yar", "--version", "A.EXE"}, {Mz(1)})},
      {"rule-files", Family({"--yara=fam.yar", "--clamav=fam.ndb", "--peid=fam.txt",
                             "--rule-name=family", "/MACROj", "A.EXE", "B.EXE", "c.exe"},
                            {Mz(1), Mz(2), Mz(3)})},
      {"pe-rules", Family({"--yara=pe.yar", "--peid=pe.txt", "/NOPAS", "A.EXE", "B.EXE"},
                          {Pe(false, 1), Pe(false, 2)})},
  };
  WholeRunInput config = Family({"/EXT", "A.EXE", "B.EXE"}, {Mz(1), Mz(2)});
  config.hasConfig = true;
  config.config = "; signature settings\r\n/NOHEAD\r\n/OVER\r\n/NAME=OUT.INC\r\n/PASLEN=16\r\n";
  inputs.emplace_back("config", config);
  WholeRunInput help = Family({"/?"}, {});
  help.terminal = true;
  // The explicit length keeps the zero bytes, at the first of which a plain literal would end.
  // They decode to four keys: extended 0x48 and 0x50 (up and down), then x and Esc.
  help.keys = std::string("\0\x48\0\x50x\x1B", 6);
  inputs.emplace_back("help-keys", help);
  WholeRunInput readFault = Family({"/EXT", "A.EXE", "B.EXE"}, {Mz(1), Mz(2)});
  readFault.fault = FaultyPlatform::Call::Read;
  readFault.faultNth = 3;
  // Fault codes are indexes into the target's IoCodes, not I/O results: 5 picks DiskReadError, 6
  // DiskWriteError. Only 0 to 7 fit the three bits they are encoded in.
  readFault.faultCode = 5;
  inputs.emplace_back("read-fault", readFault);
  // Two equal 2000-byte files allow up to 2000 signature entries at about five characters each, a
  // long output for the write to fail in.
  WholeRunInput writeFault =
      Family({"/PASLEN2000", "A.EXE", "B.EXE"}, {Com(1, 2000), Com(1, 2000)});
  writeFault.fault = FaultyPlatform::Call::Write;
  writeFault.faultNth = 1;
  writeFault.faultCode = 6;
  inputs.emplace_back("write-fault", writeFault);
  // An old Pascal file (c.exe) and rule file (D.COM) that each fault must
  // leave whole until a whole one replaces it.
  const auto overOld = [](FaultyPlatform::Call call, std::uint8_t nth, std::uint8_t code) {
    // Files three and four land on c.exe and D.COM, the very paths the options name as output.
    WholeRunInput input = Family({"/OVER", "/NAMEc.exe", "--yara=D.COM", "--", "A.EXE", "B.EXE"},
                                 {Mz(1), Mz(2), Com(3), Com(4)});
    input.fault = call;
    input.faultNth = nth;
    input.faultCode = code;
    return input;
  };
  inputs.emplace_back("rename-fault", overOld(FaultyPlatform::Call::Rename, 0, 6));
  inputs.emplace_back("short-read", overOld(FaultyPlatform::Call::ShortRead, 4, 5));
  inputs.emplace_back("stdout-fault", overOld(FaultyPlatform::Call::WriteStdout, 2, 6));
  inputs.emplace_back("sync-fault", overOld(FaultyPlatform::Call::Sync, 0, 6));
  WholeRunInput ctrlBreak = Family({"/EXT", "/MACROjjj", "A.EXE", "B.EXE"}, {Ne(1), Ne(2)});
  ctrlBreak.breakAfter = 30;
  inputs.emplace_back("ctrl-break", ctrlBreak);

  std::vector<Seed> seeds;
  for (const auto& [name, input] : inputs) seeds.push_back({name, EncodeWholeRun(input)});
  return seeds;
}

std::string Dictionary() {
  auto quoted = [](std::string_view bytes) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string entry = "\"";
    for (const char c : bytes) {
      // Without the cast, a byte such as E8 could be negative as a char and index outside Hex.
      const auto u = static_cast<unsigned char>(c);
      if (u >= 0x20 && u < 0x7F && c != '"' && c != '\\') {
        entry += c;
      } else {
        // Quotes and backslashes also take this path, as they have a meaning in the syntax: a
        // backslash becomes \x5C.
        entry += "\\x";
        entry += Hex[u >> 4];
        entry += Hex[u & 0x0F];
      }
    }
    return entry + "\"\n";
  };
  std::string dictionary;
  for (const OptionEntry& option : OptionTable) {
    dictionary += quoted("/" + std::string(option.Keyword));
    dictionary += quoted("-" + std::string(option.Keyword));
  }
  static constexpr std::string_view Words[] = {
      "--",        "--help",  "--version",    "--yara=",
      "--clamav=", "--peid=", "--rule-name=", "--keep-relocated",
      "--scan=",   "/h",      "/?",           "*.EXE",
      "*.*",       "?.EXE",   "A.EXE",        "c.exe",
      "sub/",      "\\",      "C:",           "=",
      "\"",        "\r\n",    "\x1A"};
  for (std::string_view word : Words) dictionary += quoted(word);
  dictionary += quoted(SectionSeparator);
  // PE needs its length given, since a view made from a plain literal stops at the first zero
  // byte.
  static constexpr std::string_view Signatures[] = {"MZ", "ZM", "NE",
                                                    "LE", "LX", std::string_view("PE\0\0", 4)};
  for (std::string_view signature : Signatures) dictionary += quoted(signature);
  static constexpr std::string_view Opcodes[] = {"\xE8", "\xE9", "\xEB", "\x9A",     "\xFF\x25",
                                                 "\xB8", "\xE3", "\x74", "\x2E\xFF", "\xC3"};
  for (std::string_view opcode : Opcodes) dictionary += quoted(opcode);
  return dictionary;
}

}  // namespace corvelan::fuzz
