/*
 * Collects output in a fixed buffer and passes it to the platform when the buffer fills, when a
 * line end asks for it, or at the end of the run. In the host dialect text is converted byte by
 * byte, and a CR is held back until the next byte shows whether it belongs to a line end. That
 * state outlives a call, so finish must come last.
 */
#include "support/console_stream.h"

#include <algorithm>
#include <cstring>

#include "support/cp437.h"

namespace corvelan {

ConsoleDialect DialectFromEnvironment(Platform& platform) {
  const auto value = platform.environment("CORVELAN_CONSOLE");
  return value && *value == "dos" ? ConsoleDialect::Dos : ConsoleDialect::Host;
}

ConsoleStream::ConsoleStream(Platform& platform, ConsoleDialect dialect, bool lineFlush,
                             ConsoleTarget target)
    : platform_(platform),
      dialect_(dialect),
      lineFlush_(lineFlush),
      target_(target),
      buffer_(std::make_unique_for_overwrite<char[]>(BufferSize)) {}

// Text larger than the buffer leaves in several pieces. Flushing always empties the buffer, even
// if the write fails, so the loop keeps advancing.
void ConsoleStream::putAll(const char* data, std::size_t size) {
  while (size > 0) {
    if (used_ == BufferSize) flush();
    const std::size_t n = std::min(size, BufferSize - used_);
    std::memcpy(buffer_.get() + used_, data, n);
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

// A CR LF pair may be split over two calls: "a\r" and then "\nb" leave as "a\nb". A CR followed by
// another byte is written after all.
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
      const Utf8Glyph& g = HostGlyph(c);
      putAll(g.Bytes, g.Length);
    }
  }
  if (lineFlush_ && sawLineEnd) flush();
}

void ConsoleStream::writeRaw(std::string_view bytes) {
  // A held CR came before these bytes and must leave before them.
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
    const int code = target_ == ConsoleTarget::Stdout ? platform_.writeStdout(buffer_.get(), n)
                                                      : platform_.writeStderr(buffer_.get(), n);
    // Later results do not replace the first failure, and output continues after it.
    if (error_ == io::Ok) error_ = code;
  }
}

}  // namespace corvelan
