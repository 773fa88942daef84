// The rule writers on a family of files: the YARA text made from them must be
// one rule behind its comments and compile in libyara without an error or a
// warning.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace corvelan::fuzz {

// Empty when the rules were sound, else what was wrong.
std::string RulesViolation(const std::uint8_t* data, std::size_t size);

}  // namespace corvelan::fuzz
