// Loading and scanning ClamAV body signatures with the scanner's own
// library, so that every .ndb line Corvelan writes is checked by the engine
// that will load it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace corvelan {

struct ClamavScan {
  // The signatures that matched, by the name the database gave them.
  std::vector<std::string> Names;
  std::string Error;  // empty when the scan ran
};

// Whether the engine can be used: this build has it and its library loads
// (on the first call); without it nothing loads.
bool ClamavAvailable();
// The libclamav's version ("1.0.9"), loading it; empty without one.
std::string ClamavVersion();
// Why the library of a build that has the engine does not load, naming it;
// empty when it loads or the build has no engine.
std::string ClamavLoadError();

class ClamavDatabase {
 public:
  // Loads the text of an .ndb database into an engine of its own. Returns
  // null and the engine's own reason (its last error message) in `error`
  // when the engine refuses it.
  static std::unique_ptr<ClamavDatabase> Load(std::string_view text, std::string& error);

  // Every signature that matches the bytes, the file's kind parsed as
  // clamscan does (so EP+n and Sx+n offsets work).
  ClamavScan scanBuffer(const std::uint8_t* data, std::size_t size) const;
  // The same for a file the engine opens and maps itself, so that a tree of
  // any size is scanned without holding its files; safe from several threads.
  ClamavScan scanFile(const std::string& path) const;

  ~ClamavDatabase();
  ClamavDatabase(const ClamavDatabase&) = delete;
  ClamavDatabase& operator=(const ClamavDatabase&) = delete;

 private:
  struct Impl;
  explicit ClamavDatabase(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvelan
