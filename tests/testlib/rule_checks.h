// What every YARA rule a test writes must show, checked with the real tools:
// yara compiles it without a warning, every line of its hex string carries a
// comment, no operand field holds a nibble wildcard, and the signature ends
// where objdump sees an instruction end.
#pragma once

#include <string>

namespace corvelan::testing {

struct RuleCode {
  std::string File;     // a file the rule was made from
  long Start = 0;       // its start position
  std::string Machine;  // objdump's -m: i8086, i386, i386:x86-64
};

// The checks for the rule text in `yaraFile`; `code` for the boundary check.
void ExpectReadableRule(const std::string& yaraFile, const RuleCode& code);

}  // namespace corvelan::testing
