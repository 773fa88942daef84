// The executable kinds a file can be of; a run compares files of one kind.
#pragma once

#include <cstdint>

namespace corvelan {

enum ExeKind : std::uint8_t {
  NormalFile = 0,
  DosExe = 1,
  LinearExe = 2,
  NewExe = 3,
  PortableExe = 4,
};

}  // namespace corvelan
