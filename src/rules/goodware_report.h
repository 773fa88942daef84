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
  std::uint64_t Matches = 0;
  std::uint64_t Files = 0;
  // The 95 % upper bound of the false-positive rate, and as the line words
  // it ("0.15 %"); none when no goodware file was scanned.
  std::optional<double> Bound{};
  std::string BoundText{};
};

// The verdict of each engine that scanned, YARA first.
std::vector<GoodwareVerdict> GoodwareVerdicts(const GoodwareCheck& check, const std::string& rule);

void ReportGoodware(ConsoleState& con, const GoodwareCheck& check,
                    const std::vector<GoodwareVerdict>& verdicts, const std::string& rule);

// What the leave-one-out line adds with goodware: the YARA rule's hits and
// the bound of its rate ("" when YARA scanned no goodware).
std::string GoodwareBeside(const std::vector<GoodwareVerdict>& verdicts);

}  // namespace corvelan
