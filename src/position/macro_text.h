// The words of a /MACRO text: numbers (at most ten digits each) that skip
// bytes, and letters that name a command; underscores only part numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace corvelan {

struct MacroWord {
  std::size_t At = 0;  // where it begins in the text
  std::size_t Length = 1;
  char Letter = 0;         // the command letter; 0 for a number
  std::int32_t Count = 0;  // a number's value
};

std::vector<MacroWord> MacroWords(std::string_view text);

}  // namespace corvelan
