// SHA-256 through the Windows CNG API (bcrypt.dll, on every Windows since
// Vista), for the Windows build, which has no OpenSSL.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace corvelan {

class Win32Sha256 {
 public:
  Win32Sha256();
  ~Win32Sha256();
  Win32Sha256(const Win32Sha256&) = delete;
  Win32Sha256& operator=(const Win32Sha256&) = delete;

  void update(const std::uint8_t* data, std::size_t size);
  // Nothing when the provider could not be opened or a step failed.
  std::optional<std::array<std::uint8_t, 32>> finish();

 private:
  void* algorithm_ = nullptr;  // BCRYPT_ALG_HANDLE
  void* hash_ = nullptr;       // BCRYPT_HASH_HANDLE
  bool failed_ = false;
};

}  // namespace corvelan
