// A digest's bytes as the lower-case hex digits the hashing tools print.
#pragma once

#include <cstddef>
#include <string>

namespace corvelan {

std::string HexText(const unsigned char* digest, std::size_t length);

}  // namespace corvelan
