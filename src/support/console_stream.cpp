#include "support/console_stream.h"

#include <array>
#include <cstring>

namespace corvelan {

namespace {
constexpr std::size_t BufferSize = 1 << 16;

// Unicode code points of CP437 bytes 0x7F..0xFF.
constexpr std::array<char16_t, 129> HighGlyphs = {
    0x2302, 0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB,
    0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6,
    0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC,
    0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561,
    0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566,
    0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553,
    0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF,
    0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E,
    0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// UTF-8 of each high glyph, precomputed so the listing path only copies.
struct Utf8Glyph {
  char bytes[3];
  unsigned char length;
};

constexpr std::array<Utf8Glyph, 129> MakeUtf8Table() {
  std::array<Utf8Glyph, 129> table{};
  for (std::size_t i = 0; i < HighGlyphs.size(); ++i) {
    const char16_t cp = HighGlyphs[i];
    if (cp < 0x800) {
      table[i] = {{static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F)), 0},
                  2};
    } else {
      table[i] = {{static_cast<char>(0xE0 | (cp >> 12)),
                   static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                   static_cast<char>(0x80 | (cp & 0x3F))},
                  3};
    }
  }
  return table;
}

constexpr auto Utf8Table = MakeUtf8Table();
}  // namespace

ConsoleDialect DialectFromEnvironment(Platform& platform) {
  const auto value = platform.environment("CORVELAN_CONSOLE");
  return value && *value == "dos" ? ConsoleDialect::Dos : ConsoleDialect::Host;
}

ConsoleStream::ConsoleStream(Platform& platform, ConsoleDialect dialect, bool lineFlush)
    : platform_(platform), dialect_(dialect), lineFlush_(lineFlush), buffer_(BufferSize) {}

void ConsoleStream::putAll(const char* data, std::size_t size) {
  while (size > 0) {
    if (used_ == buffer_.size()) flush();
    const std::size_t n = std::min(size, buffer_.size() - used_);
    std::memcpy(buffer_.data() + used_, data, n);
    used_ += n;
    data += n;
    size -= n;
  }
}

void ConsoleStream::emitPendingCr() {
  if (pendingCr_) {
    pendingCr_ = false;
    put('\r');
  }
}

void ConsoleStream::write(std::string_view text) {
  if (dialect_ == ConsoleDialect::Dos) {
    putAll(text.data(), text.size());
    if (lineFlush_ && text.find('\n') != std::string_view::npos) flush();
    return;
  }
  bool sawLineEnd = false;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (pendingCr_) {
      pendingCr_ = false;
      if (c != '\n') put('\r');
    }
    if (c == '\r') {
      pendingCr_ = true;  // a CR LF pair becomes a single LF
    } else if (c < 0x7F) {
      put(ch);
      if (c == '\n') sawLineEnd = true;
    } else {
      const Utf8Glyph& g = Utf8Table[c - 0x7F];
      putAll(g.bytes, g.length);
    }
  }
  if (lineFlush_ && sawLineEnd) flush();
}

void ConsoleStream::writeRaw(std::string_view bytes) {
  emitPendingCr();
  putAll(bytes.data(), bytes.size());
}

void ConsoleStream::finish() {
  emitPendingCr();
  flush();
}

void ConsoleStream::flush() {
  if (used_ > 0) {
    const std::size_t n = used_;
    used_ = 0;
    platform_.writeStdout(buffer_.data(), n);
  }
}

}  // namespace corvelan
