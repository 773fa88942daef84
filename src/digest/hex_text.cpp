/*
 * Turns each digest byte into two lower-case hex digits, high half first, so 0x3F becomes 3f.
 */
#include "digest/hex_text.h"

namespace corvelan {

std::string HexText(const unsigned char* digest, std::size_t length) {
  constexpr char HexDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * length);
  for (std::size_t i = 0; i < length; ++i) {
    hex += HexDigits[digest[i] >> 4];
    hex += HexDigits[digest[i] & 0x0F];
  }
  return hex;
}

}  // namespace corvelan
