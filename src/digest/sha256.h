// SHA-256 of whole files, for the hashes a rule names its samples by. One
// small interface over the platform's own well-kept implementation (OpenSSL
// on Linux); a build without one has no digest and says so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace corvelan {

// Whether this build can compute SHA-256 (its library loads, on the first call).
bool Sha256Available();
// Why the library of a build that hashes does not load, naming it; empty when
// it loads or the build has no digest.
std::string Sha256LoadError();

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const std::uint8_t* data, std::size_t size);
  // The digest of everything given, as 64 lower-case hex digits (the form
  // rule sets write); "" in a build without a digest or whose library does
  // not load.
  std::string finishHex();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The digest of one buffer, as Sha256::finishHex gives it.
std::string Sha256Hex(const std::uint8_t* data, std::size_t size);

}  // namespace corvelan
