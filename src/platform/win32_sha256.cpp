#include "platform/win32_sha256.h"

#include <windows.h>
// bcrypt.h needs the types windows.h declares.
#include <bcrypt.h>

#include <algorithm>

namespace corvelan {

namespace {
bool Succeeded(NTSTATUS status) { return status >= 0; }
}  // namespace

Win32Sha256::Win32Sha256() {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  // Since Windows 7 the provider keeps the hash object itself when given none.
  failed_ =
      !Succeeded(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
      !Succeeded(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0));
  algorithm_ = algorithm;
  hash_ = hash;
}

Win32Sha256::~Win32Sha256() {
  if (hash_ != nullptr) BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(hash_));
  if (algorithm_ != nullptr) {
    BCryptCloseAlgorithmProvider(static_cast<BCRYPT_ALG_HANDLE>(algorithm_), 0);
  }
}

void Win32Sha256::update(const std::uint8_t* data, std::size_t size) {
  // BCryptHashData takes a ULONG count: a larger buffer goes in pieces.
  while (!failed_ && size > 0) {
    const ULONG piece = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 30));
    failed_ = !Succeeded(
        BCryptHashData(static_cast<BCRYPT_HASH_HANDLE>(hash_), const_cast<PUCHAR>(data), piece, 0));
    data += piece;
    size -= piece;
  }
}

std::optional<std::array<std::uint8_t, 32>> Win32Sha256::finish() {
  std::array<std::uint8_t, 32> digest{};
  if (failed_ || !Succeeded(BCryptFinishHash(static_cast<BCRYPT_HASH_HANDLE>(hash_), digest.data(),
                                             digest.size(), 0))) {
    return std::nullopt;
  }
  return digest;
}

}  // namespace corvelan
