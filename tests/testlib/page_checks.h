// What every page of --html must show when a real browser opens it from
// disk (Debian's chromium, headless): its own script ran and nothing was
// blocked or logged, no element or handler came from the inputs, and its
// rows, offsets, bytes, wildcards, rules and verdicts are the values of the
// run's JSON document. Read with a real HTML parser.
#pragma once

#include <string>
#include <vector>

#include "testlib/binary_runner.h"

namespace corvelan::testing {

inline const std::string Chromium = "chromium";

// chromium as the tests run it: headless, with a profile of its own in `dir`.
std::vector<std::string> ChromiumArgs(const TempDir& dir);

// The checks for `page` and `json`, files in `dir`, written by one run.
void ExpectSoundPage(const TempDir& dir, const std::string& page, const std::string& json);

}  // namespace corvelan::testing
