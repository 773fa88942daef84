// The three relocation readers (DOS EXE, PE, NE) on one image, over the whole
// file and over a window that the image's first bytes choose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace corvelan::fuzz {

// Empty when every reader kept its promises, else the one that broke.
std::string RelocationsViolation(const std::uint8_t* data, std::size_t size);

}  // namespace corvelan::fuzz
