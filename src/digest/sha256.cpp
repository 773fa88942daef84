/*
 * Computes SHA-256 digests as hex text, with the backend chosen at compile time: libcrypto
 * functions looked up at run time, the Windows hash, or a stub that hashes nothing. Bytes go in
 * through any number of update calls, and finishHex then ends the hash once. Without a usable
 * backend the same calls still work but give an empty string, so callers can tell that there is no
 * digest.
 */
#include "digest/sha256.h"

#include "digest/hex_text.h"

#ifdef CORVELAN_HAVE_OPENSSL
#include <openssl/evp.h>

#include "platform/shared_library.h"
#elif defined(_WIN32)
#include "platform/win32_sha256.h"
#endif

namespace corvelan {

#ifdef CORVELAN_HAVE_OPENSSL

namespace {
// Opened on the first hash, so that runs without rules do not load it.
struct CryptoLibrary {
  // The types come from the OpenSSL header, but the functions are reached only through these
  // pointers, so the program need not link to them.
  decltype(&EVP_MD_CTX_new) contextNew = nullptr;
  decltype(&EVP_MD_CTX_free) contextFree = nullptr;
  decltype(&EVP_sha256) sha256 = nullptr;
  decltype(&EVP_DigestInit_ex) init = nullptr;
  decltype(&EVP_DigestUpdate) update = nullptr;
  decltype(&EVP_DigestFinal_ex) final = nullptr;
  std::string error;  // why it cannot be used, naming the library; empty when it can
};

const CryptoLibrary& Crypto() {
  static const CryptoLibrary library = [] {
    // Static, because the pointers taken from it are called long after this lambda has returned.
    static SharedLibrary shared(CORVELAN_CRYPTO_LIBRARY);
    CryptoLibrary crypto;
    shared.take(crypto.contextNew, "EVP_MD_CTX_new");
    shared.take(crypto.contextFree, "EVP_MD_CTX_free");
    shared.take(crypto.sha256, "EVP_sha256");
    shared.take(crypto.init, "EVP_DigestInit_ex");
    shared.take(crypto.update, "EVP_DigestUpdate");
    shared.take(crypto.final, "EVP_DigestFinal_ex");
    crypto.error = shared.error();
    return crypto;
  }();
  return library;
}
}  // namespace

struct Sha256::Impl {
  EVP_MD_CTX* context = nullptr;  // null: libcrypto does not load, nothing is hashed
  ~Impl() {
    // A context exists only if the library loaded, so contextFree is set here.
    if (context != nullptr) Crypto().contextFree(context);
  }
};

bool Sha256Available() { return Crypto().error.empty(); }

std::string Sha256LoadError() { return Crypto().error; }

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
  if (!Sha256Available()) return;
  impl_->context = Crypto().contextNew();
  // The null engine selects OpenSSL's default implementation.
  if (impl_->context != nullptr) Crypto().init(impl_->context, Crypto().sha256(), nullptr);
}

void Sha256::update(const std::uint8_t* data, std::size_t size) {
  if (impl_->context != nullptr) Crypto().update(impl_->context, data, size);
}

std::string Sha256::finishHex() {
  if (impl_->context == nullptr) return {};
  // Room for the longest digest OpenSSL has; SHA-256 fills 32 bytes, which become 64 hex digits.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  Crypto().final(impl_->context, digest, &length);
  return HexText(digest, length);
}

#elif defined(_WIN32)

// Windows builds carry no OpenSSL: the system's own CNG provider hashes.
struct Sha256::Impl {
  Win32Sha256 hash;
};

bool Sha256Available() { return true; }

std::string Sha256LoadError() { return {}; }

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {}

void Sha256::update(const std::uint8_t* data, std::size_t size) { impl_->hash.update(data, size); }

std::string Sha256::finishHex() {
  const auto digest = impl_->hash.finish();
  return digest ? HexText(digest->data(), digest->size()) : std::string();
}

#else

struct Sha256::Impl {};

bool Sha256Available() { return false; }

std::string Sha256LoadError() { return {}; }

// impl_ stays null in this branch, so no method here may use it.
Sha256::Sha256() = default;
void Sha256::update(const std::uint8_t*, std::size_t) {}
std::string Sha256::finishHex() { return {}; }

#endif

// Defined here because unique_ptr needs the complete Impl to delete it, and each branch above has
// defined its own.
Sha256::~Sha256() = default;

std::string Sha256Hex(const std::uint8_t* data, std::size_t size) {
  Sha256 digest;
  digest.update(data, size);
  return digest.finishHex();
}

}  // namespace corvelan
