/*
 * Checks the text for each of the 256 values an instruction's first byte can take against a table
 * that spells them all out. The test walks the rows in order, first making sure that they join
 * without gap or overlap, then asking OpcodeText for each value in the row. Texts are compared
 * exactly, so the doubled and trailing spaces in the table are part of what is expected and must
 * not be tidied.
 */
#include "disasm/disassembler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvelan {
namespace {

// The whole opcode map, written out: a row of byte values either shares one
// text or has one text per value.
struct Row {
  // Both ends belong to the row, so 0x16 to 0x17 covers two values.
  unsigned first, last;
  std::vector<std::string> texts;
};

// Rows must stay in ascending order, as the test requires each to begin where the one before
// ended. The text rests on the first byte alone: where the following byte picks the operation, as
// for 0x80 to 0x83, one text names the choices in the order of their 3-bit number, add being 0 and
// cmp 7, with "?" at a number that has no name here.
const std::vector<Row> Map = {
    {0x00, 0x05, {"add .."}},
    {0x06, 0x06, {"push es"}},
    {0x07, 0x07, {"pop es"}},
    {0x08, 0x0D, {"or .."}},
    {0x0E, 0x0E, {"push cs"}},
    {0x0F, 0x0F, {"pop cs"}},
    {0x10, 0x15, {"adc  .."}},
    {0x16, 0x17, {"push ss", "pop ss"}},
    {0x18, 0x1D, {"sbb  .."}},
    {0x1E, 0x1F, {"push ds", "pop ds"}},
    {0x20, 0x25, {"and .."}},
    {0x26, 0x27, {"es:", "daa"}},
    {0x28, 0x2D, {"sub .."}},
    {0x2E, 0x2F, {"cs:", "das"}},
    {0x30, 0x35, {"xor .."}},
    {0x36, 0x37, {"ss:", "aaa"}},
    {0x38, 0x3D, {"cmp .."}},
    {0x3E, 0x3F, {"ds:", "aas"}},
    {0x40, 0x47, {"inc ax", "inc cx", "inc dx", "inc bx", "inc sp", "inc bp", "inc si", "inc di"}},
    {0x48, 0x4F, {"dec ax", "dec cx", "dec dx", "dec bx", "dec sp", "dec bp", "dec si", "dec di"}},
    {0x50,
     0x57,
     {"push ax", "push cx", "push dx", "push bx", "push sp", "push bp", "push si", "push di"}},
    {0x58, 0x5F, {"pop ax", "pop cx", "pop dx", "pop bx", "pop sp", "pop bp", "pop si", "pop di"}},
    {0x60, 0x67, {"pusha", "popa", "bound ..", "arpl ..", "fs:", "gs:", "db 66h", "db 67h"}},
    {0x68, 0x6F, {"push ..", "imul ..", "push ..", "imul ..", "insb ", "insw ", "outsb", "outsw"}},
    {0x70,
     0x7F,
     {"jo  ..", "jno ..", "jb  ..", "jae ..", "je  ..", "jne ..", "jbe ..", "ja  ..", "js  ..",
      "jns ..", "jp  ..", "jnp ..", "jl  ..", "jge ..", "jle ..", "jg  .."}},
    {0x80, 0x83, {"add / or / adc / sbb / and / sub / xor / cmp .."}},
    {0x84,
     0x8F,
     {"test ..", "test ..", "xchg ..", "xchg ..", "mov .. ", "mov .. ", "mov .. ", "mov .. ",
      "mov .. ", "lea .. ", "mov .. ", "pop .. "}},
    {0x90,
     0x97,
     {"nop", "xchg cx, ax", "xchg dx, ax", "xchg bx, ax", "xchg sp, ax", "xchg bp, ax",
      "xchg si, ax", "xchg di, ax"}},
    {0x98, 0x9F, {"cbw", "cwd", "call ..", "fwait", "pushf", "popf ", "sahf ", "lahf "}},
    {0xA0, 0xA3, {"mov .."}},
    {0xA4,
     0xAF,
     {"movsb", "movsw", "cmpsb", "cmpsw", "test ..", "test ..", "stosb", "stosw", "lodsb", "lodsw",
      "scasb", "scasw"}},
    {0xB0,
     0xB7,
     {"mov al, ..", "mov cl, ..", "mov dl, ..", "mov bl, ..", "mov ah, ..", "mov ch, ..",
      "mov dh, ..", "mov bh, .."}},
    {0xB8,
     0xBF,
     {"mov ax, ..", "mov cx, ..", "mov dx, ..", "mov bx, ..", "mov sp, ..", "mov bp, ..",
      "mov si, ..", "mov di, .."}},
    {0xC0, 0xC1, {"rol / ror / rcl / rcr / shl / shr / ? / sar .."}},
    {0xC2,
     0xCF,
     {"retn .. ", "retn  ", "les ..  ", "lds ..  ", "mov ..  ", "mov ..  ", "enter ..", "leave ",
      "retf .. ", "retf  ", "int 3 ", "int ..  ", "into  ", "iret  "}},
    {0xD0, 0xD3, {"rol / ror / rcl / rcr / shl / shr / ? / sar .."}},
    {0xD4, 0xD7, {"aam ..", "aad ..", "setalc", "xlat"}},
    {0xD8, 0xDF, {"; coprocessor method"}},
    {0xE0,
     0xEF,
     {"loopne ..", "loope ..", "loop ..", "jcxz ..", "in al, ..", "in ax, ..", "out .., al",
      "out .., ax", "call ..", "jmp  ..", "jmp  ..", "jmps ..", "in al, dx", "in ax, dx",
      "out dx, al", "out dx, ax"}},
    {0xF0, 0xF5, {"lock", "?", "repne", "repe", "hlt", "cmc"}},
    {0xF6, 0xF7, {"test / ? / not / neg / mul / imul/ div / idiv .."}},
    {0xF8, 0xFD, {"clc", "stc", "cli", "sti", "cld", "std"}},
    {0xFE, 0xFF, {"inc / dec / push .."}},
};

TEST(Disassembler, EveryByteValueHasItsText) {
  unsigned next = 0;
  for (const Row& row : Map) {
    ASSERT_EQ(row.first, next);
    // Guards the indexing below: a row with, say, three texts for four values would be read past
    // its end.
    ASSERT_TRUE(row.texts.size() == 1 || row.texts.size() == row.last - row.first + 1) << row.first;
    // An unsigned counter is needed here: a std::uint8_t would wrap from 255 to 0 and the last row
    // would never end.
    for (unsigned b = row.first; b <= row.last; ++b) {
      const std::string& text = row.texts.size() == 1 ? row.texts[0] : row.texts[b - row.first];
      EXPECT_EQ(OpcodeText(static_cast<std::uint8_t>(b)), text) << std::hex << b;
    }
    next = row.last + 1;
  }
  // Catches a table that stops early, which the check at the head of each row cannot see.
  EXPECT_EQ(next, 256u);
}

}  // namespace
}  // namespace corvelan
