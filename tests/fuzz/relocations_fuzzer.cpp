// libFuzzer entry of the relocations target.
#include "fuzz/abort_on_violation.h"
#include "fuzz/relocations_target.h"

// Hands the image to RelocationsViolation; an empty result returns 0, other text is printed before
// the abort.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return corvelan::fuzz::AbortOnViolation("relocations",
                                          corvelan::fuzz::RelocationsViolation(data, size));
}
