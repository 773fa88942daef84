// Kind detection and the entry computations of every kind on one image,
// without the rest of a run, so that millions of images a minute get through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace corvelan::fuzz {

// Empty when the image was read soundly, else what went wrong.
std::string HeadersViolation(const std::uint8_t* data, std::size_t size);

}  // namespace corvelan::fuzz
