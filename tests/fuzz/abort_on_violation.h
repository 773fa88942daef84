// A broken promise becomes a crash, which is what the fuzzer saves and reports.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace corvelan::fuzz {

inline int AbortOnViolation(const char* target, const std::string& violation) {
  if (violation.empty()) return 0;
  std::fprintf(stderr, "%s: %s\n", target, violation.c_str());
  std::abort();
}

}  // namespace corvelan::fuzz
