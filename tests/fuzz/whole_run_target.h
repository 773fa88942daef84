// One whole invocation in-process, with everything a user controls taken
// from the fuzz input, and the promises a user relies on checked after it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/faulty_platform.h"
#include "fuzz/input_sections.h"

namespace corvelan::fuzz {

// Input files by position in the fuzz input; all under the working directory /work.
inline constexpr std::array<std::string_view, 10> WholeRunFileNames = {
    "A.EXE", "B.EXE", "c.exe", "D.COM", "E", "F.DLL", "sub/G.EXE", "H.EXE", "I.EXE", "J.EXE"};

struct WholeRunInput {
  bool terminal = false;
  bool hostConsole = false;
  bool diskFull = false;
  bool hasConfig = false;
  bool configInWorkDir = false;  // else beside the program
  FaultyPlatform::Call fault = FaultyPlatform::Call::None;
  std::uint8_t faultNth = 0;
  std::uint8_t faultCode = 0;   // index into the I/O result codes
  std::uint8_t breakAfter = 0;  // Ctrl-Break after this many platform calls; 0 = none
  std::vector<std::string> words;
  std::string config;
  std::string keys;  // one byte a key; 0 and the next byte make an extended key
  std::vector<std::string> files;
};

std::string EncodeWholeRun(const WholeRunInput& input);
WholeRunInput DecodeWholeRun(const std::uint8_t* data, std::size_t size);

// Runs the input; empty when every promise held, else the one that broke.
std::string WholeRunViolation(const std::uint8_t* data, std::size_t size);

}  // namespace corvelan::fuzz
