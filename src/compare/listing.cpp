#include "compare/listing.h"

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
// dialects, so a listing line costs two number conversions and a few copies
// instead of a pass of the dialect conversion over every byte.
namespace {
constexpr int PositionWidth = 5;
constexpr std::uint8_t FirstShownChar = 32;

template <std::size_t N>
struct Piece {
  char text[N]{};
  std::size_t length = 0;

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
// instruction column with the longest opcode text, and the line end.
constexpr std::size_t TailSize = 80;
constexpr std::size_t CellSize = 16;
constexpr std::size_t EndSize = 8;

using Tail = Piece<TailSize>;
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

constexpr Tables Prepared = MakeTables();

// The position columns of a line: the decimal position right-aligned in
// PositionWidth columns (wider when it needs more), " (", the position in 8
// hexadecimal digits, ")" and, for listing lines, a space. Positions of a run
// follow each other, so the text is counted up in place.
class PositionText {
 public:
  static constexpr std::size_t Room = 32;

  PositionText(std::int32_t position, bool listing) : listing_(listing) { format(position); }

  // Moves on to position + 1, which must not pass the largest position.
  void next() {
    ++position_;
    if (position_ <= 0 || !increment(decimalEnd_, '9', '0') || !increment(hexEnd_, 'F', '0')) {
      format(position_);
    }
  }

  const char* text() const { return text_; }
  std::size_t length() const { return length_; }

 private:
  void format(std::int32_t value) {
    position_ = value;
    char digits[12];
    int n = 0;
    const auto bits = static_cast<std::uint32_t>(value);
    auto magnitude = value < 0 ? 0u - bits : bits;
    do {
      digits[n++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) digits[n++] = '-';
    char* out = text_;
    for (int pad = n; pad < PositionWidth; ++pad) *out++ = ' ';
    while (n > 0) *out++ = digits[--n];
    decimalEnd_ = static_cast<std::size_t>(out - text_) - 1;
    *out++ = ' ';
    *out++ = '(';
    for (int shift = 28; shift >= 0; shift -= 4) *out++ = HexDigit(bits >> shift);
    hexEnd_ = static_cast<std::size_t>(out - text_) - 1;
    *out++ = ')';
    if (listing_) *out++ = ' ';
    length_ = static_cast<std::size_t>(out - text_);
  }

  // Adds one to the digits ending at `end`; false when the carry runs out of
  // them (the column must grow), so the caller formats anew.
  bool increment(std::size_t end, char highest, char zero) {
    std::size_t i = end;
    while (text_[i] == highest) {
      text_[i] = zero;
      if (i == 0) return false;
      --i;
    }
    const char c = text_[i];
    if (c == '9' && highest == 'F') {
      text_[i] = 'A';
      return true;
    }
    if ((c >= '0' && c < '9') || (c >= 'A' && c < 'F')) {
      text_[i] = static_cast<char>(c + 1);
      return true;
    }
    return false;
  }

  char text_[Room]{};
  std::size_t length_ = 0;
  std::size_t decimalEnd_ = 0;
  std::size_t hexEnd_ = 0;
  std::int32_t position_ = 0;
  bool listing_;
};

// The position texts of `count` consecutive lines. Two texts are used in
// turn, each counted up by two, so a text is read a line after its last
// change: reading it right after its byte-wise update stalls the processor.
class LinePositions {
 public:
  LinePositions(std::int32_t position, bool listing, std::size_t count)
      : count_(count),
        texts_{PositionText(position, listing),
               PositionText(count > 1 ? position + 1 : position, listing)} {}

  const PositionText& line(std::size_t i) const { return texts_[i & 1]; }
  // Called when line i is written.
  void written(std::size_t i) {
    if (i + 2 < count_) {
      texts_[i & 1].next();
      texts_[i & 1].next();
    }
  }

 private:
  std::size_t count_;
  PositionText texts_[2];
};

// A line never needs more than the position columns plus the tail, or plus
// ten cells and the end mark.
constexpr std::size_t LineRoom = PositionText::Room + FileSlotCount * CellSize + EndSize + TailSize;
static_assert(LineRoom <= ConsoleStream::ReserveLimit);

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
  LinePositions positions(position, false, count);
  for (std::size_t i = 0; i < count; ++i) {
    char* out = con.Console.reserve(LineRoom);
    const PositionText& columns = positions.line(i);
    std::memcpy(out, columns.text(), PositionText::Room);
    out += columns.length();
    for (std::size_t k = 0; k < files; ++k) {
      const Cell& cell = cells[bytes[k][i]];
      std::memcpy(out, cell.text, CellSize);
      out += cell.length;
    }
    std::memcpy(out, end.text, EndSize);
    con.Console.commit(out + end.length, true);
    positions.written(i);
  }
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
  LinePositions positions(position, true, count);
  for (std::size_t i = 0; i < count; ++i) {
    const Tail& tail = tails[bytes[i]];
    char* out = con.Console.reserve(LineRoom);
    const PositionText& columns = positions.line(i);
    std::memcpy(out, columns.text(), PositionText::Room);
    out += columns.length();
    std::memcpy(out, tail.text, TailSize);
    con.Console.commit(out + tail.length, true);
    positions.written(i);
  }
}

void ListDifferenceRun(ConsoleState& con, FileState& files, const Settings& settings,
                       std::size_t index, std::int32_t position, std::size_t count) {
  if (settings.Flag(OptNOCON) || !con.ListingShown) return;
  const std::uint8_t* bytes[FileSlotCount];
  for (int k = 0; k < files.FileCount; ++k)
    bytes[k] = files.Slot(k + 1).File.Buffer.Data.data() + index;
  DifferenceLines(con, static_cast<std::size_t>(files.FileCount), bytes, position, count);
}

}  // namespace corvelan
