// Compiling and scanning YARA rules with the scanner's own library, so that
// every rule Corvelan writes is checked by the engine that will load it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace corvelan {

// One rule that matched, with the offsets of the matches of each of its
// strings (by identifier, "$sig"), in rising order.
struct YaraMatch {
  std::string Rule;
  std::map<std::string, std::vector<std::int64_t>> Offsets;
};

struct YaraScan {
  std::vector<YaraMatch> Matches;
  std::string Error;       // empty when the scan ran
  std::uint64_t Size = 0;  // the bytes scanned
};

// Whether the engine can be used: this build has it and its library loads
// (on the first call); without it nothing compiles.
bool YaraAvailable();
// The libyara's version ("4.2.3"); empty without one.
std::string YaraVersion();
// Why the library of a build that has the engine does not load, naming it;
// empty when it loads or the build has no engine.
std::string YaraLoadError();

class YaraRules {
 public:
  // Compiles rule text. Returns null and the compiler's messages (with line
  // numbers) in `error` on failure. Without `warnings` every warning is an
  // error, as under yara's --fail-on-warnings; with it the warnings are
  // collected there (their text alone) and the rules are built.
  static std::unique_ptr<YaraRules> Compile(std::string_view text, std::string& error,
                                            std::vector<std::string>* warnings = nullptr);

  YaraScan scanBuffer(const std::uint8_t* data, std::size_t size) const;
  // The bytes the scanner mapped, handed to `also` with what the scan found
  // once it is done (when it is given), so that a caller can digest a file
  // without reading it a second time.
  using BytesSeen =
      std::function<void(const std::uint8_t* data, std::size_t size, const YaraScan& scan)>;
  YaraScan scanFile(const std::string& path, const BytesSeen& also = {}) const;

  ~YaraRules();
  YaraRules(const YaraRules&) = delete;
  YaraRules& operator=(const YaraRules&) = delete;

 private:
  struct Impl;
  explicit YaraRules(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvelan
