// What the rule path found, kept as the values it reports: the signature the
// rules hold and each verdict. The console, the JSON document and the page
// read this one record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rules/goodware.h"
#include "rules/goodware_report.h"
#include "rules/leave_one_out.h"
#include "rules/signature.h"
#include "rules/start_search.h"
#include "rules/tree_scan.h"

namespace corvelan {

// One input as an engine's self-test found it.
struct SelfTestVerdict {
  std::string Engine;  // "YARA" or "ClamAV"
  std::string File;
  bool Matched = false;
  std::int64_t Offset = -1;  // where the YARA rule was to match; -1: anywhere
};

// A group of the inputs that shares a signature the whole set does not.
struct GroupFindings {
  std::vector<std::string> Files;
  std::optional<Signature> Written;                  // none when the group's rule was not made
  std::vector<std::vector<std::uint8_t>> FileBytes;  // with Written, as for all inputs
  std::string RuleName;                              // "" when no rule was written for it
  std::optional<LeaveOneOutResult> LeaveOneOut;
};

struct RuleFindings {
  std::optional<Signature> Written;
  // Per input, its bytes from the start position on, as the signature was made of them.
  std::vector<std::vector<std::uint8_t>> FileBytes;
  // Each rule as this run made it (an appended file holds older ones too);
  // empty for a format not asked for.
  std::string YaraText, ClamavText, PeidText;
  std::string RuleName;             // as the rules were named
  std::vector<std::string> Sha256;  // of each input, in slot order
  std::vector<SelfTestVerdict> SelfTest;
  std::optional<LeaveOneOutResult> LeaveOneOut;
  std::optional<TreeScanTotals> Scans;
  std::optional<GoodwareCheck> Goodware;
  std::optional<StartSearch> Search;              // --search's candidates and its choice
  std::vector<GoodwareVerdict> GoodwareVerdicts;  // of each engine and rule that scanned it
  // Where the inputs share no signature but groups of them do.
  std::vector<GroupFindings> Groups;
  std::vector<std::string> LeftOut;  // the files no group holds
};

}  // namespace corvelan
