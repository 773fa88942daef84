/*
 * Compares names without regard to ASCII case and chains the steps from DOS path to host path.
 */
#include "platform/dos_paths.h"

namespace corvelan {

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

std::string HostPathOf(Platform& platform, std::string_view dosPath) {
  // Case lookup comes last, as it needs an absolute path.
  return ResolveCaseInsensitive(platform, AbsoluteHostPath(platform, DosToHostPath(dosPath)));
}

}  // namespace corvelan
