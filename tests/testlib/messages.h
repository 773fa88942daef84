// The program's bullet lines as the DOS console dialect writes them, spelled
// out here rather than taken from the source so that a changed bullet shows.
#pragma once

#include <string>
#include <string_view>

namespace corvelan::testing {

inline constexpr std::string_view BulletPrefix = " \xFE ";

// A bullet line as Lines() gives it, without the line end.
inline std::string Bullet(std::string_view text) { return std::string(BulletPrefix).append(text); }

// A bullet line with its line end, as written to standard output.
inline std::string BulletLine(std::string_view text) { return Bullet(text).append("\r\n"); }

// What a fatal error writes: its message, then the abort line.
inline std::string Fatal(std::string_view message) {
  return BulletLine(message) + BulletLine("Aborting Corvelan");
}

}  // namespace corvelan::testing
