// XXH3-128 of whole files, for naming the goodware files a rule was checked
// on: a tree of thousands of files is hashed at memory speed, where SHA-256
// would cost a third of the scan. Anyone can make the same digests again with
// xxh128sum (Debian package xxhash). A build without libxxhash has no digest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace corvelan {

// The digest of one buffer as 32 lower-case hex digits, in the byte order
// xxh128sum prints; "" in a build without it.
std::string Xxh128Hex(const std::uint8_t* data, std::size_t size);

}  // namespace corvelan
