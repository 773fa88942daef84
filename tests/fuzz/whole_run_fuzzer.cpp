// libFuzzer entry of the whole-run target.
#include "fuzz/abort_on_violation.h"
#include "fuzz/whole_run_target.h"

// Each call decodes its settings from data and builds its own platform, so one input describes one
// run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return corvelan::fuzz::AbortOnViolation("whole run",
                                          corvelan::fuzz::WholeRunViolation(data, size));
}
