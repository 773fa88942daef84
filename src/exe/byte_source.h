// Random access to a file's bytes for the table readers. Every read is bounded
// by the size, so a hostile offset or count can only come back short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/platform.h"

namespace corvelan {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t size() const = 0;
  // The bytes read at `offset`: fewer than `count` at the end or on an error.
  virtual std::size_t readAt(std::uint64_t offset, std::uint8_t* destination,
                             std::size_t count) = 0;
};

// A file already in memory (tests, fuzz targets).
class SpanSource final : public ByteSource {
 public:
  explicit SpanSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  std::size_t readAt(std::uint64_t offset, std::uint8_t* destination, std::size_t count) override;

 private:
  std::span<const std::uint8_t> bytes_;
};

// A file read through the platform, open for as long as the object lives.
// Reads that fail come back short, as reads past the end do.
class PlatformFileSource final : public ByteSource {
 public:
  PlatformFileSource(Platform& platform, const std::string& path);
  ~PlatformFileSource() override;
  PlatformFileSource(const PlatformFileSource&) = delete;
  PlatformFileSource& operator=(const PlatformFileSource&) = delete;

  // The I/O code of the open (io::Ok when the file is open).
  int openResult() const { return openResult_; }
  // The I/O code of the last seek or read that failed, io::Ok while none has.
  int readError() const { return readError_; }
  std::uint64_t size() const override { return size_; }
  std::size_t readAt(std::uint64_t offset, std::uint8_t* destination, std::size_t count) override;

 private:
  Platform& platform_;
  FileId id_ = -1;
  int openResult_ = io::Ok;
  int readError_ = io::Ok;
  std::uint64_t size_ = 0;
};

}  // namespace corvelan
