// libFuzzer entry of the instructions target.
#include "fuzz/abort_on_violation.h"
#include "fuzz/instructions_target.h"

// Hands the input to InstructionsViolation; an empty result returns 0, other text is printed
// before the abort.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return corvelan::fuzz::AbortOnViolation("instructions",
                                          corvelan::fuzz::InstructionsViolation(data, size));
}
