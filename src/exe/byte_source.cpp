/*
 * Copies bytes at an offset out of memory or a file opened through the platform, returning how
 * many were copied. For the file, the result of the open in the constructor decides the rest: if
 * it failed, the size stays 0, reads return 0 and the destructor closes nothing.
 */
#include "exe/byte_source.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace corvelan {

std::size_t SpanSource::readAt(std::uint64_t offset, std::uint8_t* destination, std::size_t count) {
  // Tested first so that the subtraction below cannot wrap: of 10 bytes, offset 8 and count 4 give
  // 2.
  if (offset >= bytes_.size()) return 0;
  const std::size_t got =
      static_cast<std::size_t>(std::min<std::uint64_t>(count, bytes_.size() - offset));
  std::memcpy(destination, bytes_.data() + offset, got);
  return got;
}

PlatformFileSource::PlatformFileSource(Platform& platform, const std::string& path)
    : platform_(platform) {
  std::int64_t size = 0;
  openResult_ = platform_.openRead(path, id_, size);
  if (openResult_ == io::Ok) size_ = static_cast<std::uint64_t>(std::max<std::int64_t>(size, 0));
}

PlatformFileSource::~PlatformFileSource() {
  if (openResult_ == io::Ok) platform_.close(id_);
}

std::size_t PlatformFileSource::readAt(std::uint64_t offset, std::uint8_t* destination,
                                       std::size_t count) {
  // The platform seeks in 32 bits; the readers ask nothing beyond the size.
  if (openResult_ != io::Ok || offset >= size_ ||
      offset > std::numeric_limits<std::uint32_t>::max()) {
    return 0;
  }
  std::size_t got = 0;
  int result = platform_.seek(id_, static_cast<std::uint32_t>(offset));
  if (result == io::Ok) result = platform_.read(id_, destination, count, got);
  if (result == io::Ok) return got;
  // Kept through later successful reads, so a caller can check once at the end.
  readError_ = result;
  return 0;
}

}  // namespace corvelan
