/*
 * Counts the processors this process may run on.
 */
#include <windows.h>

#include <bit>
#include <cstdint>
#include <thread>

#include "platform/cpu_count.h"

namespace corvelan {

unsigned UsableProcessors() {
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    // One bit per processor: mask 0x0B gives 3.
    return static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process)));
  }
  // This may be 0 when the count is unknown.
  return std::thread::hardware_concurrency();
}

}  // namespace corvelan
