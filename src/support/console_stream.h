// An ordered output path to standard output (or error). Program texts are CP437
// bytes; in the `host` dialect they leave as UTF-8 with LF line ends, in the
// `dos` dialect unchanged. Raw bytes (/BIN) always leave unchanged.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "platform/platform.h"

namespace corvelan {

enum class ConsoleDialect { Host, Dos };
enum class ConsoleTarget { Stdout, Stderr };

// Reads CORVELAN_CONSOLE: "dos" selects the DOS dialect, anything else the host one.
ConsoleDialect DialectFromEnvironment(Platform& platform);

class ConsoleStream {
 public:
  static constexpr std::size_t ReserveLimit = 4096;

  ConsoleStream(Platform& platform, ConsoleDialect dialect, bool lineFlush,
                ConsoleTarget target = ConsoleTarget::Stdout);
  ConsoleStream(const ConsoleStream&) = delete;
  ConsoleStream& operator=(const ConsoleStream&) = delete;

  void write(std::string_view text);
  void writeRaw(std::string_view bytes);
  // In-place writing for the listing: room for at least `size` bytes (at most
  // ReserveLimit), which the caller fills with text already in this stream's
  // dialect and hands back with commit. A line end flushes like write does.
  char* reserve(std::size_t size) {
    if (pendingCr_) emitPendingCr();
    if (BufferSize - used_ < size) flush();
    return buffer_.get() + used_;
  }
  // The same for many lines at once: room for at least `size` bytes, and in
  // `last` the furthest place where a further line of up to `size` bytes may
  // start. While every line end flushes, that is the returned place itself,
  // so one line is written per commit.
  char* reserveLines(std::size_t size, char*& last) {
    char* const out = reserve(size);
    last = lineFlush_ ? out : buffer_.get() + BufferSize - size;
    return out;
  }
  void commit(const char* end, bool lineEnd) {
    used_ = static_cast<std::size_t>(end - buffer_.get());
    if (lineEnd && lineFlush_) flush();
  }
  void flush();
  // At the end of the run: also writes a CR still waiting for its LF.
  void finish();

  ConsoleDialect dialect() const { return dialect_; }
  // The first failure of a write to the stream's target; io::Ok while every
  // byte arrived.
  int writeError() const { return error_; }

 private:
  void put(char c) {
    if (used_ == BufferSize) flush();
    buffer_[used_++] = c;
  }
  void putAll(const char* data, std::size_t size);
  void emitPendingCr();

  Platform& platform_;
  ConsoleDialect dialect_;
  bool lineFlush_;
  ConsoleTarget target_;
  bool pendingCr_ = false;
  // Large enough that a long listing leaves in few writes, small next to the memory cap.
  static constexpr std::size_t BufferSize = 1 << 18;
  // Not zeroed: every byte is written before it leaves, and a run that
  // writes little touches little of it.
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
  int error_ = io::Ok;
};

}  // namespace corvelan
