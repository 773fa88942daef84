#include "digest/sha256.h"

#ifdef CORVELAN_HAVE_OPENSSL
#include <openssl/evp.h>
#endif

namespace corvelan {

#ifdef CORVELAN_HAVE_OPENSSL

namespace {
constexpr char HexDigits[] = "0123456789abcdef";
}  // namespace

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
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += HexDigits[digest[i] >> 4];
    hex += HexDigits[digest[i] & 0x0F];
  }
  return hex;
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
