// The rule path of a run, as a pipeline of values: the signature and the
// rules it makes (rule_units), each format's text (rule_render), the checks
// by the engines, leave-one-out, goodware and the scans (self_test,
// leave_one_out, goodware, tree_scan), one reporter (rule_console), and the
// rule files, staged under a temporary name and put in place only when every
// check passed (staged_rules).
#pragma once

#include <string>
#include <vector>

#include "exe/file_table.h"
#include "rules/clamav_format.h"
#include "rules/peid_format.h"
#include "rules/rule_findings.h"
#include "rules/rule_format.h"
#include "rules/rule_job.h"
#include "rules/staged_rules.h"
#include "rules/yara_format.h"
#include "support/console.h"

namespace corvelan {

// The run's rules slice.
struct RuleState {
  RuleFile Yara{YaraFormat()}, Clamav{ClamavFormat()}, Peid{PeidFormat()};
  RuleFindings Findings;

  bool any() const { return Yara.wanted() || Clamav.wanted() || Peid.wanted(); }
  // In the order the run writes, checks and reports them.
  std::vector<RuleFile*> files() { return {&Yara, &Clamav, &Peid}; }
};

struct RuleFileNames {
  std::string Yara, Clamav, Peid;  // empty: not wanted
};

// Creates each named file under its temporary name (an existing one is
// replaced only with `overwrite`, and with `append` must hold rules its
// engine takes); a failure ends the run with the I/O error line.
void CreateRuleFiles(ConsoleState& con, RuleState& rules, const RuleFileNames& names,
                     bool overwrite, bool append);

// Builds the signature from the slots' WalkBytes, the positions the loader
// patches left open, writes every open rule file and runs the self-tests,
// then the leave-one-out estimate and the scans of ScanPaths. A signature with too few
// fixed bytes writes nothing (one line says so, and names the groups of the files that share a
// strong one; with Groups each group gets its rules); a rule that fails its self-test is removed
// with the others and ends the run with a fatal error.
void WriteRules(ConsoleState& con, FileState& files, RuleState& rules, RuleJob job);

// Whether the run needs the signature at all: rule files or --disasm.
bool WantsSignature(const RuleState& rules, const RuleJob& job);

// Removes every rule file that is not in place; an old file of its name stays.
void DiscardUnfinishedRules(ConsoleState& con, RuleState& rules);

}  // namespace corvelan
