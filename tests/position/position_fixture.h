// Helpers of the position tests on top of SlotRun.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testlib/exe_builder.h"
#include "testlib/slot_run.h"

namespace corvelan::testing {

// `size` bytes of NOP with `code` at `at`; code beyond the size is left out.
inline Bytes Image(std::size_t size, std::size_t at, const Bytes& code) {
  Bytes bytes(size, 0x90);
  for (std::size_t i = 0; i < code.size() && at + i < size; ++i) bytes[at + i] = code[i];
  return bytes;
}

// The messages of the run after the "Opened file" lines.
inline std::vector<std::string> Traced(SlotRun& fixture) {
  std::vector<std::string> texts;
  for (const std::string& text : fixture.messages()) {
    if (text.rfind("Opened file ", 0) != 0) texts.push_back(text);
  }
  return texts;
}

}  // namespace corvelan::testing
