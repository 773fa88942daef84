// The verdict lines of the goodware check: one summary per engine with the
// bound of its false-positive rate, the hits named under /EXT, and the
// warning that a rule matching goodware is not fit to ship.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rules/goodware.h"
#include "support/console.h"

namespace corvelan {

// One engine's verdict on the goodware, the values its line shows.
struct GoodwareVerdict {
  std::string Engine;  // "YARA" or "ClamAV"
  std::string Rule;
  std::uint64_t Matches = 0;
  std::uint64_t Files = 0;
  // The 95 % upper bound of the false-positive rate, and as the line words
  // it ("0.15 %"); none when no goodware file was scanned.
  std::optional<double> Bound{};
  std::string BoundText{};
};

// The verdict of each engine that scanned on each of its rules, YARA's first.
std::vector<GoodwareVerdict> GoodwareVerdicts(const GoodwareCheck& check,
                                              const std::vector<std::string>& yaraRules,
                                              const std::vector<std::string>& clamavRules);

// One line per verdict; the rules are named where there are several of one
// engine (a rule per group and one for them all). `searched`: the start is
// the one --search chose, so the warning does not send the user to it.
void ReportGoodware(ConsoleState& con, const GoodwareCheck& check,
                    const std::vector<GoodwareVerdict>& verdicts, bool searched);

// What the leave-one-out line adds with goodware: the YARA rule's hits and
// the bound of its rate ("" when YARA scanned no goodware).
std::string GoodwareBeside(const std::vector<GoodwareVerdict>& verdicts, const std::string& rule);

}  // namespace corvelan
