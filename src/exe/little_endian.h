// Little-endian fields of the on-disk headers.
#pragma once

#include <cstdint>

namespace corvelan {

inline std::uint16_t ReadWord(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t ReadDword(const std::uint8_t* p) {
  return ReadWord(p) | (std::uint32_t{ReadWord(p + 2)} << 16);
}

}  // namespace corvelan
