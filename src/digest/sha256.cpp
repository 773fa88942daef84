#include "digest/sha256.h"

#ifdef CORVELAN_HAVE_OPENSSL
#include <openssl/evp.h>
#elif defined(_WIN32)
#include "platform/win32_sha256.h"
#endif

namespace corvelan {

namespace {
[[maybe_unused]] std::string HexText(const unsigned char* digest, std::size_t length) {
  constexpr char HexDigits[] = "0123456789abcdef";
  std::string hex;
  for (std::size_t i = 0; i < length; ++i) {
    hex += HexDigits[digest[i] >> 4];
    hex += HexDigits[digest[i] & 0x0F];
  }
  return hex;
}
}  // namespace

#ifdef CORVELAN_HAVE_OPENSSL

struct Sha256::Impl {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  ~Impl() { EVP_MD_CTX_free(context); }
};

bool Sha256Available() { return true; }

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
  EVP_DigestInit_ex(impl_->context, EVP_sha256(), nullptr);
}

void Sha256::update(const std::uint8_t* data, std::size_t size) {
  EVP_DigestUpdate(impl_->context, data, size);
}

std::string Sha256::finishHex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(impl_->context, digest, &length);
  return HexText(digest, length);
}

#elif defined(_WIN32)

// Windows builds carry no OpenSSL: the system's own CNG provider hashes.
struct Sha256::Impl {
  Win32Sha256 hash;
};

bool Sha256Available() { return true; }

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {}

void Sha256::update(const std::uint8_t* data, std::size_t size) { impl_->hash.update(data, size); }

std::string Sha256::finishHex() {
  const auto digest = impl_->hash.finish();
  return digest ? HexText(digest->data(), digest->size()) : std::string();
}

#else

struct Sha256::Impl {};

bool Sha256Available() { return false; }

Sha256::Sha256() = default;
void Sha256::update(const std::uint8_t*, std::size_t) {}
std::string Sha256::finishHex() { return {}; }

#endif

Sha256::~Sha256() = default;

std::string Sha256Hex(const std::uint8_t* data, std::size_t size) {
  Sha256 digest;
  digest.update(data, size);
  return digest.finishHex();
}

}  // namespace corvelan
