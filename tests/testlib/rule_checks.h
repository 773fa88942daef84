// What every YARA rule a test writes must show, checked with the real tools:
// yara compiles it without a warning, every line of its hex string carries a
// comment, no operand field holds a nibble wildcard, and the signature ends
// where objdump sees an instruction end.
#pragma once

#include <string>

namespace corvelan::testing {

// The checks for the rule text in `yaraFile`, made from files in `directory`;
// the code's mode comes from the first file's header. A rule made byte by
// byte (one hex string without lines) is only compiled.
void ExpectReadableRule(const std::string& yaraFile, const std::string& directory);

}  // namespace corvelan::testing
