/*
 * Takes a run from its signature to finished rule files. WriteRules tests the start recipe against
 * the YARA limits, plans and reports the signature or its groups, and passes the units to
 * WriteUnits. There the rules are rendered, staged, read back, self-tested and committed; goodware
 * verdicts, leave-one-out and scans are reported after the commit. Results collect in
 * rules.Findings, and one CompiledYara is handed from step to step. CreateRuleFiles belongs before
 * WriteRules, which works on the rule files it finds in RuleState.
 */
#include "rules/rule_output.h"

#include <algorithm>
#include <utility>

#include "engines/yara_engine.h"
#include "rules/compiled_yara.h"
#include "rules/goodware_report.h"
#include "rules/leave_one_out.h"
#include "rules/rule_console.h"
#include "rules/rule_render.h"
#include "rules/rule_units.h"
#include "rules/self_test.h"
#include "rules/tree_scan.h"

namespace corvelan {

namespace {
void DiscardAll(RuleState& rules) {
  for (RuleFile* file : rules.files()) DiscardRuleFile(*file);
}

// Ends the run where a rule file could not be staged: none is left.
void EndIfFailed(ConsoleState& con, RuleState& rules, const RuleFileFailure& failure) {
  if (!failure.failed()) return;
  // Discarded before the report, which ends the run.
  DiscardAll(rules);
  ReportRuleFileFailure(con, failure);
}

// Every input whole, as a scanner reads it: the engines check the rules on
// these bytes, the metadata names them by their digest.
std::vector<std::vector<std::uint8_t>> ReadInputs(ConsoleState& con, FileState& files,
                                                  RuleState& rules) {
  // Filled in slot order, so slot k is found at index k - 1.
  std::vector<std::vector<std::uint8_t>> inputs;
  for (int k = 1; k <= files.FileCount; ++k) {
    int error = io::Ok;
    const std::string& path = files.Slot(k).File.Name;
    inputs.push_back(WholeFile(con.System, path, error));
    if (error != io::Ok) {
      DiscardAll(rules);
      FatalError(con,
                 "No rule files written: cannot read " + path + " again: " + IoErrorMessage(error));
    }
  }
  return inputs;
}

// The findings of the plan, before any rule is made of it.
void NotePlan(FileState& files, RuleState& rules, const RulePlan& plan, bool wanted) {
  RuleFindings& findings = rules.Findings;
  // A run without rule files, as for --disasm alone, records the whole signature instead of the
  // one meant for the rules.
  findings.Written = wanted ? plan.Written : plan.Whole.Tokens;
  for (int k = 1; k <= files.FileCount; ++k) findings.FileBytes.push_back(files.Slot(k).WalkBytes);
  for (const std::vector<int>& slots : plan.Groups) {
    GroupFindings& group = findings.Groups.emplace_back();
    for (const int k : slots) group.Files.push_back(files.Slot(k).File.Name);
  }
  for (const int k : plan.LeftOut) findings.LeftOut.push_back(files.Slot(k).File.Name);
  // Units are matched to groups by index, so PlanGroups has to keep both lists in one order.
  // Groups found without a unit made for them keep `Written` empty.
  for (std::size_t g = 0; plan.grouped() && g < plan.Units.size(); ++g) {
    findings.Groups[g].Written = plan.Units[g].Tokens;
    findings.Groups[g].FileBytes = plan.Units[g].Samples;
  }
}

// Writes each unit's rules into the open rule files, with the rule for all
// groups behind theirs, checks them, puts them in place and reports on them.
void WriteUnits(ConsoleState& con, FileState& files, RuleState& rules, RuleJob& job,
                std::vector<RuleUnit>& units, bool grouped) {
  const std::vector<std::vector<std::uint8_t>> inputs = ReadInputs(con, files, rules);
  std::vector<const RuleFormat*> formats;
  for (RuleFile* file : rules.files()) {
    if (file->wanted()) formats.push_back(file->Format);
  }
  CompiledYara last;
  const RenderedRules rendered =
      RenderRules(con.System, files, formats, job, units, grouped, inputs, last);
  RuleFindings& findings = rules.Findings;
  findings.RuleName = rendered.Name;
  findings.Sha256 = rendered.Sha256;
  for (std::size_t g = 0; grouped && g < rendered.Units.size(); ++g) {
    findings.Groups[g].RuleName = units[g].Name;
  }
  // Printed ahead of the refusal, so the console shows what was made before the unit that failed.
  ReportRendered(con, rendered, units, grouped);
  if (!rendered.Refusal.empty()) {
    DiscardAll(rules);
    FatalError(con, rendered.Refusal);
  }
  // This run's own YARA rules, without older ones from an appended file; leave-one-out and the
  // scans below work on this text.
  const std::string& yara = rendered.textOf(YaraFormat());
  const std::vector<RuleFile*> ruleFiles = rules.files();
  for (RuleFile* file : ruleFiles) {
    if (!file->wanted()) continue;
    // All wanted files are staged before the first is tested, and a failure at one discards the
    // others too.
    EndIfFailed(con, rules,
                StageRuleFile(con.System, *file, rendered.textOf(*file->Format), job.Append,
                              rendered.Names));
  }
  findings.YaraText = yara;
  findings.ClamavText = rendered.textOf(ClamavFormat());
  findings.PeidText = rendered.textOf(PeidFormat());
  ReportWritten(con, rendered);
  // Each rule as its engine will read it: the file under its temporary name.
  std::vector<WrittenRules> written;
  for (RuleFile* file : ruleFiles) {
    // A format without an engine, such as PEiD, is staged and committed but has nothing to test it
    // here.
    if (file->Host.empty() || !file->Format->hasEngine()) continue;
    RuleFileFailure failure;
    std::string text = ReadBackRuleFile(con.System, *file, rendered.textOf(*file->Format), failure);
    EndIfFailed(con, rules, failure);
    written.push_back({file->Format, std::move(text)});
  }
  // Stays empty without groups, which is how ReportSelfTest tells the two kinds of run apart.
  const std::string umbrella = grouped ? job.Name : std::string();
  RuleEngines engines{last};
  const SelfTestOutcome tested =
      SelfTest(files, written, units, umbrella, inputs, engines, findings.SelfTest);
  // Has to come before ReportSelfTest, which does not return on a failure. A cut header does
  // return, hence the second test of CutHeader below.
  if (!tested.Failure.empty() || !tested.CutHeader.empty()) DiscardAll(rules);
  // Counts the files held by units, which is less than the number of inputs when some fit no
  // group.
  std::size_t held = 0;
  for (const RuleUnit& unit : units) held += unit.Slots.size();
  ReportSelfTest(con, tested, units, umbrella, held);
  if (!tested.CutHeader.empty()) return;
  {
    // A break waits until the rules of the run are in place, so that it
    // leaves all of them or none.
    const BreakHold hold(con.System);
    const RuleFileFailure failure = CommitRuleFiles(ruleFiles);
    if (failure.failed()) {
      DiscardUnfinishedRules(con, rules);
      ReportRuleFileFailure(con, failure);
    }
  }
  if (!job.GoodwarePaths.empty()) {
    // The units' names come first in Names and the rule for all groups behind them, so with 3
    // groups this takes names 0 to 2.
    const std::vector<std::string> signatures(rendered.Names.begin(),
                                              rendered.Names.begin() + units.size());
    findings.GoodwareVerdicts = GoodwareVerdicts(rendered.Goodware, rendered.Names, signatures);
    ReportGoodware(con, rendered.Goodware, findings.GoodwareVerdicts, job.Searched);
    findings.Goodware = rendered.Goodware;
  }
  // From here on the rule files are in place: a weak signature is warned of, not withdrawn.
  for (const RuleUnit& unit : units) WarnIfWeak(con, unit.Tokens);
  // Both remaining steps run YARA rules, so they need a YARA file in this run and a build with the
  // engine.
  if (rules.Yara.Host.empty() || !YaraAvailable()) return;
  for (std::size_t g = 0; g < units.size(); ++g) {
    const RuleUnit& unit = units[g];
    // Units with too few files are passed over one by one, so a large group still gets its
    // estimate beside a small one.
    if (unit.Slots.size() < LeaveOneOutFiles) continue;
    const LeaveOneOutResult result = UnitLeaveOneOut(files, job, unit, yara, inputs, last);
    (grouped ? findings.Groups[g].LeaveOneOut : findings.LeaveOneOut) = result;
    ReportLeaveOneOut(con, unit.prefix(grouped), result,
                      GoodwareBeside(findings.GoodwareVerdicts, unit.Name));
  }
  if (job.ScanPaths.empty()) return;
  // The scans count every match: a ruleset of the rules alone. The self-test
  // compiled this very text, so it compiles.
  if (!last.Extra.empty()) last = CompiledYara{};
  // The inputs' own paths let the scan tell them from strangers, the matches that are counted in
  // the warning.
  std::vector<std::string> names;
  for (int k = 1; k <= files.FileCount; ++k) names.push_back(files.Slot(k).File.Name);
  findings.Scans = ScanTrees(con, *Compile(last, yara).Rules, job.ScanPaths, names);
  ReportScanStrangers(con, *findings.Scans);
}
}  // namespace

void CreateRuleFiles(ConsoleState& con, RuleState& rules, const RuleFileNames& names,
                     bool overwrite, bool append) {
  CreateRuleFile(con, rules.Yara, names.Yara, overwrite, append);
  CreateRuleFile(con, rules.Clamav, names.Clamav, overwrite, append);
  CreateRuleFile(con, rules.Peid, names.Peid, overwrite, append);
}

// --disasm needs the signature even when no rule file was asked for.
bool WantsSignature(const RuleState& rules, const RuleJob& job) {
  return rules.any() || job.Disasm;
}

// `job` is taken by value, since WriteUnits and RenderRules work on it by reference; changes stay
// inside this run.
void WriteRules(ConsoleState& con, FileState& files, RuleState& rules, RuleJob job) {
  if (!WantsSignature(rules, job)) return;
  // Both limits are tested before the costly planning. Passing either one drops the files of all
  // formats, not just YARA's; a count equal to the limit is still accepted.
  if (rules.Yara.wanted() && MacroCommandCount(job.Recipe) > YaraMacroCommandLimit) {
    DiscardAll(rules);
    WriteProblem(con, "No rules written: a YARA condition follows at most " +
                          std::to_string(YaraMacroCommandLimit) +
                          " macro commands, the macro has " +
                          std::to_string(MacroCommandCount(job.Recipe)));
    return;
  }
  if (rules.Yara.wanted() && ObjectTableLookups(job.Recipe) > YaraObjectTableLookupLimit) {
    DiscardAll(rules);
    WriteProblem(con, "No rules written: a YARA condition looks up at most " +
                          std::to_string(YaraObjectTableLookupLimit) +
                          " RVAs in the object table, this start needs " +
                          std::to_string(ObjectTableLookups(job.Recipe)));
    return;
  }
  // The units point into the instructions decoded here.
  std::vector<InstructionCache> caches;
  const bool wanted = rules.any();
  RulePlan plan = PlanSignature(con.System, files, job, wanted, rules.Yara.wanted(), caches);
  // Said before the groups are looked for, which takes the longest.
  ReportSignature(con, files, plan, job, wanted);
  // Runs after ReportSignature and before NotePlan, which copies the groups it fills in.
  if (plan.grouped()) PlanGroups(files, job, rules.Yara.wanted(), plan);
  NotePlan(files, rules, plan, wanted);
  // No unit means no rule to write, so the files are discarded before ReportGroups explains why.
  if (wanted && plan.Units.empty()) DiscardAll(rules);
  if (plan.grouped()) ReportGroups(con, files, plan, job);
  if (plan.Units.empty()) return;
  WriteUnits(con, files, rules, job, plan.Units, plan.grouped());
}

void DiscardUnfinishedRules(ConsoleState&, RuleState& rules) { DiscardAll(rules); }

}  // namespace corvelan
