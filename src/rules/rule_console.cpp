/*
 * Turns the results of the rule steps into console lines. Ordinary notes go out as bullets,
 * refusals and warnings as problems, and finer detail through the verbose calls. The functions
 * keep no state between them: the caller passes in each record, and the order of the calls is the
 * order of the output. Where a run has groups, lines about one unit start with that unit's prefix,
 * so that the same note can be told apart between groups.
 */
#include "rules/rule_console.h"

#include <algorithm>

#include "rules/rule_text.h"
#include "rules/yara_format.h"
#include "support/text.h"

namespace corvelan {

namespace {
// Byte values that fill padding, code gaps and empty data in any file.
constexpr std::uint8_t CommonBytes[] = {0x00, 0xFF, 0x90, 0xCC};

void WriteDisasm(ConsoleState& con, const Signature& signature) {
  for (const std::string& line : DisasmLines(signature)) {
    DosWrite(con, line);
    WriteNewLine(con);
  }
}

std::string PathList(FileState& files, const std::vector<int>& slots) {
  std::string list;
  // The separator goes in front of every name but the first, so one file gives "a.exe" and two
  // give "a.exe, b.exe".
  for (const int k : slots) list += (list.empty() ? "" : ", ") + files.Slot(k).File.Name;
  return list;
}

}  // namespace

void ReportGroups(ConsoleState& con, FileState& files, const RulePlan& plan, const RuleJob& job) {
  // The refusal is a problem when no group was found, or when groups exist but --groups was not
  // given. With both, the groups answer the refusal and it is not printed.
  if (plan.Groups.empty() || !job.Groups) WriteProblem(con, plan.Refusal);
  if (plan.Groups.empty()) return;
  const std::string count = std::to_string(plan.Groups.size());
  WriteBullet(con, "The files fall into " + count +
                       " group(s) that each share a signature of at least " +
                       std::to_string(StrongFixedBytes) + " fixed bytes:");
  for (std::size_t g = 0; g < plan.Groups.size(); ++g) {
    WriteBullet(con, "group " + std::to_string(g + 1) + " of " + count + ", " +
                         std::to_string(plan.GroupFixed[g]) +
                         " fixed bytes: " + PathList(files, plan.Groups[g]));
  }
  for (const int k : plan.LeftOut) {
    WriteBullet(con, files.Slot(k).File.Name + " fits no group" +
                         (job.Groups ? ", left out of the rules" : ""));
  }
  // Without --groups the listing ends with this hint, and the loop over the units below is not
  // reached.
  if (!job.Groups) {
    WriteBullet(con, "--groups writes a rule for each group and one that matches any of them");
    return;
  }
  // The units carry their own group label, so these lines need no index into plan.Groups.
  for (const RuleUnit& unit : plan.Units) {
    const std::string prefix = unit.Source.Group + ": ";
    for (const std::string& note : unit.Notes) WriteBullet(con, prefix + note);
    for (const std::string& resync : unit.Resyncs) VerboseBullet(con, prefix + resync);
    if (job.Disasm) {
      DosWrite(con, unit.Source.Group + ":");
      WriteNewLine(con);
      WriteDisasm(con, unit.Built);
    }
  }
}

void ReportSignature(ConsoleState& con, FileState& files, const RulePlan& plan, const RuleJob& job,
                     bool rules) {
  for (std::size_t k = 0; k < plan.Damage.size(); ++k) {
    if (plan.Damage[k].empty()) continue;
    // Damage counts from 0 and the slots from 1: Damage[0] belongs to slot 1.
    WriteProblem(con, files.Slot(static_cast<int>(k + 1)).File.Name +
                          ": relocation table ignored, " + plan.Damage[k]);
  }
  for (const std::string& note : plan.Whole.Notes) WriteBullet(con, note);
  for (const std::string& resync : plan.Whole.Resyncs) VerboseBullet(con, resync);
  if (job.Disasm) {
    WriteDisasm(con, plan.Whole.Tokens);
    // The reasons for the wildcards follow the instructions they explain, and only as verbose
    // output.
    for (const std::string& line : WildcardReasonLines(plan.Whole.Tokens)) {
      VerboseDetail(con, line);
    }
  }
  // What follows speaks of rules, so a run that only prints the signature ends here.
  if (!rules) return;
  if (plan.Cut) {
    WriteBullet(con, "Signature cut to " + std::to_string(YaraHexLimit) +
                         " bytes, the longest hex string YARA matches reliably");
  }
  // Tells the user that --groups had no effect because one signature already covers the files.
  if (!plan.grouped() && job.Groups) {
    WriteBullet(con, "--groups: the files share a signature, one rule is written for all of them");
  }
}

void ReportRendered(ConsoleState& con, const RenderedRules& rendered,
                    const std::vector<RuleUnit>& units, bool grouped) {
  if (!rendered.Unhashed.empty()) WriteBullet(con, rendered.Unhashed);
  if (!rendered.SameBytes.empty()) WriteProblem(con, rendered.SameBytes);
  // Runs over the rendered units, which can be fewer than `units` when one was refused; both lists
  // share the same order, so index g names the same unit in each.
  for (std::size_t g = 0; g < rendered.Units.size(); ++g) {
    const RenderedUnit& unit = rendered.Units[g];
    const std::string prefix = units[g].prefix(grouped);
    if (!unit.Target.empty()) WriteBullet(con, prefix + unit.Target);
    for (const std::string& warning : unit.Warnings) {
      WriteProblem(con, "Warning: YARA warns: " + warning);
    }
    for (const std::string& note : unit.Made) WriteBullet(con, prefix + note);
  }
}

void ReportWritten(ConsoleState& con, const RenderedRules& rendered) {
  for (const std::string& note : rendered.Written) WriteBullet(con, note);
}

void ReportSelfTest(ConsoleState& con, const SelfTestOutcome& outcome,
                    const std::vector<RuleUnit>& units, const std::string& umbrella,
                    std::size_t held) {
  // A missing engine of the first file is said before the verdicts, which
  // its self-test leads; the others' behind them.
  if (!outcome.FirstMissing.empty()) WriteBullet(con, outcome.FirstMissing);
  if (!outcome.CutHeader.empty()) {
    WriteProblem(con, "No rules written: " + outcome.CutHeader +
                          " ends inside the header fields a scanner reads to find its start");
    // Returns instead of ending the run, so the caller has to test CutHeader itself and stop.
    return;
  }
  // FatalError ends the run, so the lines below are printed for a passed test only.
  if (!outcome.Failure.empty()) {
    FatalError(con,
               outcome.Engine + " self-test failed, no rule files written: " + outcome.Failure);
  }
  // The caller passes an umbrella name only for a grouped run; an empty one means a single unit
  // without prefix.
  const bool grouped = !umbrella.empty();
  bool yara = false;
  for (const RuleUnit& unit : units) {
    for (const RuleFormat* format : outcome.Checked) {
      // The unit's full file count can stand as the number matched, since a miss would have ended
      // the run above.
      WriteBullet(con, unit.prefix(grouped) + format->matchedLine(unit.Slots.size()));
      yara = yara || format == &YaraFormat();
    }
  }
  if (yara && grouped) {
    const std::string count = std::to_string(held);
    // The same number is printed twice for that reason: groups of 3 and 4 files give "7 of 7".
    WriteBullet(con, umbrella + ": YARA rule matches " + count + " of " + count +
                         " files, those of every group");
  }
  for (const std::string& missing : outcome.OthersMissing) WriteBullet(con, missing);
}

void WarnIfWeak(ConsoleState& con, const Signature& signature) {
  const std::size_t fixed = signature.fixedCount();
  if (fixed < StrongFixedBytes) {
    WriteProblem(con, "Warning: the signature has only " + std::to_string(fixed) +
                          " fixed bytes, it may match files of other families");
  }
  // `first` is the end iterator when the signature holds only wildcards or nothing.
  const auto first = std::find_if(signature.Tokens.begin(), signature.Tokens.end(),
                                  [](const SignatureToken& t) { return t.fixed(); });
  const bool oneValue = std::all_of(first, signature.Tokens.end(), [&](const SignatureToken& t) {
    return !t.fixed() || t.Value == first->Value;
  });
  // The end test has to come first, as the later operands read first->Value.
  if (first != signature.Tokens.end() && oneValue &&
      std::find(std::begin(CommonBytes), std::end(CommonBytes), first->Value) !=
          std::end(CommonBytes)) {
    WriteProblem(con, "Warning: every fixed byte of the signature is " + HexByte(first->Value) +
                          "h, a value common in any file");
  }
}

void ReportLeaveOneOut(ConsoleState& con, const std::string& prefix,
                       const LeaveOneOutResult& result, const std::string& goodware) {
  // The estimate is marked weak in the same line, so that the ratio is not read without its
  // caveat.
  WriteBullet(con, prefix + "leave-one-out: " + std::to_string(result.Matched) + " of " +
                       std::to_string(result.Files) +
                       " files are matched by the rule made without them" +
                       (result.Weak ? ", a weak estimate from fewer than " +
                                          std::to_string(SoundLeaveOneOutFiles) + " files"
                                    : std::string()) +
                       goodware);
  // Only the count above is shown by default; the missed files are named in verbose output.
  for (const std::string& name : result.Missed) {
    VerboseBullet(con, "leave-one-out: the rule made without " + name + " does not match it");
  }
}

void ReportScanStrangers(ConsoleState& con, const TreeScanTotals& totals) {
  if (totals.Strangers.empty()) return;
  WriteProblem(con, "Warning: the rule matches " + std::to_string(totals.Strangers.size()) +
                        " file(s) under the --scan paths that are not inputs");
}

}  // namespace corvelan
