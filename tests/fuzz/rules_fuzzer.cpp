// libFuzzer entry of the rules target.
#include "fuzz/abort_on_violation.h"
#include "fuzz/rules_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return corvelan::fuzz::AbortOnViolation("rules", corvelan::fuzz::RulesViolation(data, size));
}
