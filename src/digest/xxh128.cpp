#include "digest/xxh128.h"

#include "digest/hex_text.h"

#ifdef CORVELAN_HAVE_XXHASH
// Compiled in from the library's header: no shared library for a run to load
// at start-up, and the Windows build takes the same code.
#define XXH_INLINE_ALL
#include <xxhash.h>
#endif

namespace corvelan {

#ifdef CORVELAN_HAVE_XXHASH

std::string Xxh128Hex(const std::uint8_t* data, std::size_t size) {
  XXH128_canonical_t canonical;
  XXH128_canonicalFromHash(&canonical, XXH3_128bits(data, size));
  return HexText(canonical.digest, sizeof canonical.digest);
}

#else

std::string Xxh128Hex(const std::uint8_t*, std::size_t) { return {}; }

#endif

}  // namespace corvelan
