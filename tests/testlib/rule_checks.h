// What every YARA rule a test writes must show, checked with the real tools:
// yara compiles it without a warning, every line of its hex string carries a
// comment, no operand field holds a nibble wildcard, and the signature ends
// where objdump sees an instruction end.
#pragma once

#include <string>

namespace corvelan::testing {

// The checks for the rule text in `yaraFile`, made from files in `directory`
// that hold code objdump reads as `machine` (its -m: i8086, i386, i386:x86-64).
void ExpectReadableRule(const std::string& yaraFile, const std::string& directory,
                        const std::string& machine);

}  // namespace corvelan::testing
