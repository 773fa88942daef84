// The decoder and the instruction-aware signature on any bytes: up to three
// files made from one buffer with a few bytes changed, read in one of the
// three modes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace corvelan::fuzz {

// Empty when the decoder and the signature kept their promises, else the one broken.
std::string InstructionsViolation(const std::uint8_t* data, std::size_t size);

}  // namespace corvelan::fuzz
