#include "exe/byte_source.h"

#include <algorithm>
#include <cstring>

namespace corvelan {

std::size_t SpanSource::readAt(std::uint64_t offset, std::uint8_t* destination, std::size_t count) {
  if (offset >= bytes_.size()) return 0;
  const std::size_t got =
      static_cast<std::size_t>(std::min<std::uint64_t>(count, bytes_.size() - offset));
  std::memcpy(destination, bytes_.data() + offset, got);
  return got;
}

}  // namespace corvelan
