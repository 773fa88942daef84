// The one place that prints what the rule path found: each step hands its
// values here once it is done, so that the console shows them in the order
// the steps ran, and the record the reports read holds the same values.
#pragma once

#include <string>
#include <vector>

#include "exe/file_table.h"
#include "rules/leave_one_out.h"
#include "rules/rule_job.h"
#include "rules/rule_render.h"
#include "rules/rule_units.h"
#include "rules/self_test.h"
#include "rules/signature.h"
#include "support/console.h"

namespace corvelan {

// The signature: how it was made and --disasm's lines; `rules` false for a
// run that writes no rule file.
void ReportSignature(ConsoleState& con, FileState& files, const RulePlan& plan, const RuleJob& job,
                     bool rules);

// Where the inputs share too little: the refusal, the groups and their signatures.
void ReportGroups(ConsoleState& con, FileState& files, const RulePlan& plan, const RuleJob& job);

// Each unit's rules as they were made, up to the one refused.
void ReportRendered(ConsoleState& con, const RenderedRules& rendered,
                    const std::vector<RuleUnit>& units, bool grouped);

// The formats' notes once the files are written.
void ReportWritten(ConsoleState& con, const RenderedRules& rendered);

// The self-test's lines; a failure ends the run. `umbrella` as SelfTest
// took it, `held` the files of all units.
void ReportSelfTest(ConsoleState& con, const SelfTestOutcome& outcome,
                    const std::vector<RuleUnit>& units, const std::string& umbrella,
                    std::size_t held);

// A warning where the signature may match files of other families.
void WarnIfWeak(ConsoleState& con, const Signature& signature);

// `goodware`: what the line adds of the YARA rule's goodware hits.
void ReportLeaveOneOut(ConsoleState& con, const std::string& prefix,
                       const LeaveOneOutResult& result, const std::string& goodware);

// The warning where the --scan paths hold files the rule matches that are
// not inputs; the scan itself names each match as it finds it.
void ReportScanStrangers(ConsoleState& con, const TreeScanTotals& totals);

}  // namespace corvelan
