// libFuzzer entry of the headers target.
#include "fuzz/abort_on_violation.h"
#include "fuzz/headers_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return corvelan::fuzz::AbortOnViolation("headers", corvelan::fuzz::HeadersViolation(data, size));
}
