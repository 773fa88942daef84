#include "fuzz/relocations_target.h"

#include <span>

#include "exe/little_endian.h"
#include "exe/relocations.h"

namespace corvelan::fuzz {

namespace {
// Where the second window lies is read from the MZ checksum and overlay
// number, which no reader looks at, so it moves without changing what is read.
constexpr std::size_t WindowFirstField = 0x12;
constexpr std::size_t WindowCountField = 0x1A;
constexpr std::size_t WindowFieldsEnd = 0x1C;

// What every reader promises for any bytes: offsets ascending, each once,
// inside the window; a damaged table gives a reason and no offsets.
std::string Violation(const char* reader, const PatchedBytes& patched, ByteWindow window) {
  if (!patched.Damage.empty() && !patched.Offsets.empty()) {
    return std::string(reader) + ": offsets beside the damage \"" + patched.Damage + "\"";
  }
  for (std::size_t i = 0; i < patched.Offsets.size(); ++i) {
    const std::uint64_t offset = patched.Offsets[i];
    if (offset < window.First || offset - window.First >= window.Count) {
      return std::string(reader) + ": offset " + std::to_string(offset) + " outside the window";
    }
    if (i > 0 && offset <= patched.Offsets[i - 1]) {
      return std::string(reader) + ": offsets out of order at " + std::to_string(offset);
    }
  }
  return {};
}
}  // namespace

std::string RelocationsViolation(const std::uint8_t* data, std::size_t size) {
  SpanSource source(std::span<const std::uint8_t>(data, size));
  ByteWindow windows[] = {{0, size}, {0, 0}};
  if (size >= WindowFieldsEnd) {
    windows[1] = {ReadWord(data + WindowFirstField), ReadWord(data + WindowCountField)};
  }
  static constexpr struct {
    const char* name;
    PatchedBytes (*read)(ByteSource&, ByteWindow);
  } Readers[] = {{"DOS", DosPatchedBytes}, {"PE", PePatchedBytes}, {"NE", NePatchedBytes}};
  for (const ByteWindow& window : windows) {
    for (const auto& reader : Readers) {
      std::string violation = Violation(reader.name, reader.read(source, window), window);
      if (!violation.empty()) return violation;
    }
  }
  return {};
}

}  // namespace corvelan::fuzz
