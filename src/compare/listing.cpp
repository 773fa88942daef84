#include "compare/listing.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "disasm/disassembler.h"
#include "disasm/opcode_table.h"
#include "support/console.h"
#include "support/cp437.h"
#include "support/text.h"

namespace corvelan {

// The lines are built from pieces prepared at compile time in both console
// dialects, so a listing line costs a few copies instead of number
// conversions and a pass of the dialect conversion over every byte.
namespace {
constexpr int PositionWidth = 5;
constexpr std::uint8_t FirstShownChar = 32;

template <std::size_t N>
struct Piece {
  char text[N]{};
  std::uint8_t length = 0;

  // Appends CP437 text as the console stream would emit it in the dialect.
  constexpr void add(std::string_view cp437, bool host) {
    for (std::size_t i = 0; i < cp437.size(); ++i) {
      const auto c = static_cast<unsigned char>(cp437[i]);
      if (host && c == '\r' && i + 1 < cp437.size() && cp437[i + 1] == '\n') continue;
      if (host && c >= FirstHighByte) {
        const Utf8Glyph& glyph = HostGlyph(c);
        for (unsigned k = 0; k < glyph.Length; ++k) text[length++] = glyph.Bytes[k];
      } else {
        text[length++] = static_cast<char>(c);
      }
    }
  }
  constexpr void add(char c, bool host) { add(std::string_view(&c, 1), host); }
  constexpr void addDec3(std::uint8_t b, bool host) {
    const char digits[3] = {b >= 100 ? static_cast<char>('0' + b / 100) : ' ',
                            b >= 10 ? static_cast<char>('0' + b / 10 % 10) : ' ',
                            static_cast<char>('0' + b % 10)};
    add(std::string_view(digits, 3), host);
  }
  constexpr void addHexByte(std::uint8_t b, bool host) {
    add(HexDigit(b >> 4), host);
    add(HexDigit(b), host);
  }
  std::string_view view() const { return {text, length}; }
};

// Long enough for the widest tail: the byte columns, a three-byte glyph, the
// instruction column with the longest opcode text, and the line end (a
// longer one would not compile). Its length is kept in the byte after it.
constexpr std::size_t TailSize = 79;
constexpr std::size_t CellSize = 16;
constexpr std::size_t EndSize = 8;

using Tail = Piece<TailSize>;
static_assert(sizeof(Tail) == TailSize + 1);
using Cell = Piece<CellSize>;
using End = Piece<EndSize>;

// Everything of a listing line after the position columns: the byte in
// decimal and hexadecimal, the character column, the instruction column.
constexpr Tail MakeTail(std::uint8_t b, bool host, bool disassemble) {
  Tail tail;
  tail.addDec3(b, host);
  tail.add(" ", host);
  tail.addHexByte(b, host);
  tail.add("h ", host);
  tail.add(b >= FirstShownChar ? static_cast<char>(b) : ' ', host);
  if (disassemble) {
    tail.add(InstructionColumn, host);
    tail.add(std::string_view(OpcodeTable[b].text, OpcodeTable[b].length), host);
  }
  tail.add(LineEnd, host);
  return tail;
}

// One file's byte in a difference line.
constexpr Cell MakeCell(std::uint8_t b, bool host) {
  Cell cell;
  cell.add(" \xB3 ", host);
  cell.addDec3(b, host);
  cell.add(" ", host);
  cell.addHexByte(b, host);
  cell.add("h", host);
  return cell;
}

constexpr End MakeDifferenceEnd(bool host) {
  End end;
  end.add(Bullet, host);
  end.add(LineEnd, host);
  return end;
}

struct Tables {
  std::array<std::array<std::array<Tail, 256>, 2>, 2> tails{};  // [host][disassemble][byte]
  std::array<std::array<Cell, 256>, 2> cells{};                 // [host][byte]
  std::array<End, 2> ends{};                                    // [host]
};

constexpr Tables MakeTables() {
  Tables t;
  for (int host = 0; host < 2; ++host) {
    for (unsigned b = 0; b < 256; ++b) {
      const auto byte = static_cast<std::uint8_t>(b);
      t.tails[host][0][b] = MakeTail(byte, host != 0, false);
      t.tails[host][1][b] = MakeTail(byte, host != 0, true);
      t.cells[host][b] = MakeCell(byte, host != 0);
    }
    t.ends[host] = MakeDifferenceEnd(host != 0);
  }
  return t;
}

// Aligned so that no copy of a piece straddles two cache lines.
alignas(16) constexpr Tables Prepared = MakeTables();

// Two-character texts: the last two decimal digits of a position (padded with
// a space below 10 when nothing stands in front) and its last two
// hexadecimal digits.
struct DigitPairs {
  char zeroPadded[100][2]{};
  char spacePadded[100][2]{};
  char hex[256][2]{};
};

constexpr DigitPairs MakeDigitPairs() {
  DigitPairs pairs;
  for (int v = 0; v < 100; ++v) {
    pairs.zeroPadded[v][0] = static_cast<char>('0' + v / 10);
    pairs.zeroPadded[v][1] = pairs.spacePadded[v][1] = static_cast<char>('0' + v % 10);
    pairs.spacePadded[v][0] = v < 10 ? ' ' : pairs.zeroPadded[v][0];
  }
  for (unsigned v = 0; v < 256; ++v) {
    pairs.hex[v][0] = HexDigit(static_cast<std::uint8_t>(v >> 4));
    pairs.hex[v][1] = HexDigit(static_cast<std::uint8_t>(v));
  }
  return pairs;
}

constexpr DigitPairs Pairs = MakeDigitPairs();

// The position columns of a line: the decimal position right-aligned in
// PositionWidth columns (wider when it needs more), " (", the position in 8
// hexadecimal digits, ")" and, for listing lines, a space.
struct Columns {
  static constexpr std::size_t Room = 32;
  char text[Room]{};
  std::size_t length = 0;
  std::size_t decimalPair = 0;  // where the last two decimal digits stand
  std::size_t hexPair = 0;      // where the last two hexadecimal digits stand
};

Columns FormatColumns(std::int32_t value, bool listing) {
  Columns columns;
  const auto bits = static_cast<std::uint32_t>(value);
  char digits[12];
  int n = 0;
  auto magnitude = value < 0 ? 0u - bits : bits;
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) digits[n++] = '-';
  char* out = columns.text;
  for (int pad = n; pad < PositionWidth; ++pad) *out++ = ' ';
  while (n > 0) *out++ = digits[--n];
  columns.decimalPair = static_cast<std::size_t>(out - columns.text) - 2;
  *out++ = ' ';
  *out++ = '(';
  for (int shift = 28; shift >= 0; shift -= 4) *out++ = HexDigit(bits >> shift);
  columns.hexPair = static_cast<std::size_t>(out - columns.text) - 2;
  *out++ = ')';
  if (listing) *out++ = ' ';
  columns.length = static_cast<std::size_t>(out - columns.text);
  return columns;
}

// A line never needs more than the position columns plus the tail, or plus
// ten cells and the end mark.
constexpr std::size_t LineRoom = Columns::Room + FileSlotCount * CellSize + EndSize + sizeof(Tail);
static_assert(LineRoom <= ConsoleStream::ReserveLimit);

// Writes the lines of `count` consecutive positions from `first` on:
// `rest(out, i)` writes what follows the position columns of line i and
// returns its end. Up to the next carry of the last two decimal or the last
// two hexadecimal digits only those two pairs change from line to line, so
// the columns are formatted once per stretch and the pairs come from tables.
template <typename Rest>
void WriteLines(ConsoleStream& console, std::int32_t first, bool listing, std::size_t count,
                Rest rest) {
  auto position = static_cast<std::uint32_t>(first);
  std::size_t i = 0;
  while (i < count) {
    char* last = nullptr;
    char* out = console.reserveLines(LineRoom, last);
    const std::size_t room = static_cast<std::size_t>(last - out) / LineRoom + 1;
    const Columns columns = FormatColumns(static_cast<std::int32_t>(position), listing);
    std::size_t lines = std::min(
        {count - i, room, std::size_t{100 - position % 100}, std::size_t{256 - position % 256}});
    const char* decimal =
        position < 100 ? Pairs.spacePadded[position] : Pairs.zeroPadded[position % 100];
    const char* hex = Pairs.hex[position % 256];
    // A negative position has no pairs of its own: one line, its text as formatted.
    if (static_cast<std::int32_t>(position) < 0) {
      lines = 1;
      decimal = columns.text + columns.decimalPair;
      hex = columns.text + columns.hexPair;
    }
    for (std::size_t j = 0; j < lines; ++j) {
      std::memcpy(out, columns.text, Columns::Room);
      std::memcpy(out + columns.decimalPair, decimal + 2 * j, 2);
      std::memcpy(out + columns.hexPair, hex + 2 * j, 2);
      out = rest(out + columns.length, i + j);
    }
    console.commit(out, true);
    i += lines;
    position += static_cast<std::uint32_t>(lines);
  }
}

const std::array<Tail, 256>& TailsFor(const ConsoleState& con, const Settings& settings) {
  const bool host = con.Console.dialect() == ConsoleDialect::Host;
  return Prepared.tails[host][!settings.Flag(OptNODIS)];
}

// Difference lines of `count` positions; bytes[k] points at file k+1's byte
// of the first one, and every file's bytes follow each other.
void DifferenceLines(ConsoleState& con, std::size_t files, const std::uint8_t* const* bytes,
                     std::int32_t position, std::size_t count) {
  const bool host = con.Console.dialect() == ConsoleDialect::Host;
  const auto& cells = Prepared.cells[host];
  const End& end = Prepared.ends[host];
  WriteLines(con.Console, position, false, count, [&](char* out, std::size_t i) {
    for (std::size_t k = 0; k < files; ++k) {
      const Cell& cell = cells[bytes[k][i]];
      std::memcpy(out, cell.text, CellSize);
      out += cell.length;
    }
    std::memcpy(out, end.text, EndSize);
    return out + end.length;
  });
}
}  // namespace

void ListEqualRun(ConsoleState& con, const Settings& settings, const std::uint8_t* bytes,
                  std::int32_t position, std::size_t count) {
  if (settings.Flag(OptNOCON)) return;
  if (settings.Flag(OptBIN)) {
    con.Console.writeRaw(std::string_view(reinterpret_cast<const char*>(bytes), count));
    return;
  }
  if (!con.ListingShown) return;
  const auto& tails = TailsFor(con, settings);
  WriteLines(con.Console, position, true, count, [&](char* out, std::size_t i) {
    const Tail& tail = tails[bytes[i]];
    std::memcpy(out, tail.text, TailSize);
    return out + tail.length;
  });
}

void ListDifferenceRun(ConsoleState& con, FileState& files, const Settings& settings,
                       std::size_t index, std::int32_t position, std::size_t count) {
  if (settings.Flag(OptNOCON) || !con.ListingShown) return;
  const std::uint8_t* bytes[FileSlotCount];
  for (int k = 0; k < files.FileCount; ++k) bytes[k] = files.Slot(k + 1).File.Buffer.Data + index;
  DifferenceLines(con, static_cast<std::size_t>(files.FileCount), bytes, position, count);
}

}  // namespace corvelan
