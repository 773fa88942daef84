// Fuzz inputs made of sections, so that mutations of one part (a word, a
// file) leave the others readable.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvelan::fuzz {

// Between the sections of an input; words within their section are split at "\n".
inline constexpr std::string_view SectionSeparator = "\n==\n";

inline std::vector<std::string> Split(std::string_view text, std::string_view separator) {
  std::vector<std::string> parts;
  for (;;) {
    const std::size_t at = text.find(separator);
    parts.emplace_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + separator.size());
  }
}

}  // namespace corvelan::fuzz
