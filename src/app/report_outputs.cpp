/*
 * Checks, gathers and writes the reports of a run, driven by one table that pairs a file name with
 * its output state and renderer. CheckReportOutputs settles the destination and sets Ready;
 * WriteReportOutputs later writes just the outputs that are still Ready. NoteOpenedInputs belongs
 * before the writing, because both the report's contents and the guard against overwriting an
 * input read run.Inputs.
 */
#include "app/report_outputs.h"

#include "app/run.h"
#include "compare/output_file.h"
#include "digest/sha256.h"
#include "outputs/staged_file.h"
#include "platform/dos_paths.h"
#include "report/html_report.h"
#include "report/json_report.h"
#include "support/console.h"

namespace corvelan {

namespace {
constexpr std::string_view StandardOutput = "-";

RunReport ReportOf(Run& run, int exitStatus) {
  RunReport report;
  report.Version = CORVELAN_VERSION;
  report.Date = run.Host.RuleDate;
  report.Arguments = run.CommandWords;
  if (run.Flag(OptMACRO)) report.Macro = run.MacroText;
  report.Inputs = run.Inputs;
  const RuleFindings& findings = run.Rules.Findings;
  // A pointer into the run, not a copy, so the report must not outlive it.
  report.Findings = &findings;
  const std::tuple<const RuleFile*, const char*, const std::string*> files[] = {
      {&run.Rules.Yara, "yara", &findings.YaraText},
      {&run.Rules.Clamav, "clamav", &findings.ClamavText},
      {&run.Rules.Peid, "peid", &findings.PeidText}};
  for (const auto& [file, format, text] : files) {
    // A rule file that was not finished is left out, so the report lists no partial rules.
    if (file->Finished) report.Rules.push_back({format, file->Shown, findings.RuleName, *text});
  }
  report.ScanPaths = run.Host.ScanPaths;
  report.Warnings = run.Warnings;
  report.Error = run.Error;
  report.ErrorDetail = run.ErrorDetail;
  report.ExitStatus = exitStatus;
  return report;
}

// What a report needs that this run lacks; empty when it has it all.
std::string JsonMissing() {
  return JsonAvailable() ? "" : "nlohmann-json, which this build of Corvelan lacks";
}

// The page's policy names its script and style by their SHA-256.
std::string HtmlMissing() {
  // The page needs the JSON library too, so that lack is named first.
  if (!JsonAvailable()) return JsonMissing();
  if (Sha256Available()) return "";
  // An empty load error means the build has no SHA-256; otherwise the error text gives the reason.
  const std::string error = Sha256LoadError();
  return "SHA-256 for the page's policy" +
         (error.empty() ? std::string(", which this build of Corvelan lacks") : ": " + error);
}

// One report the run writes, as the options name it.
struct ReportFile {
  // Name and Output refer into the run, so setting Ready through a table entry changes the run
  // itself.
  const std::string& Name;  // as given; empty: not asked for
  ReportOutput& Output;
  std::string_view Option;
  std::string (*Missing)();
  std::string (*Text)(const RunReport&);
};

std::vector<ReportFile> ReportFiles(Run& run) {
  return {{run.Host.JsonFile, run.Json, "--json", JsonMissing, JsonReportText},
          {run.Host.HtmlFile, run.Html, "--html", HtmlMissing, HtmlReportText}};
}

void CheckReportOutput(Run& run, const ReportFile& file) {
  const std::string option(file.Option);
  const std::string missing = file.Missing();
  if (!missing.empty()) FatalError(run, "Option " + option + " needs " + missing);
  if (file.Name == StandardOutput) {
    if (run.Host.Listing) {
      FatalError(run, "It's not possible to use " + option + "=- and --listing at the same time");
    }
    if (run.Flag(OptBIN)) {
      FatalError(run, "It's not possible to use " + option + "=- and /BIN at the same time");
    }
    // Host stays unset for standard output; PrepareRuleFiles skips a report whose Host is empty,
    // so this Ready stands.
    file.Output.Ready = true;
    return;
  }
  // A long option's value is a host path as the shell gave it.
  file.Output.Host = AbsoluteHostPath(run.System, file.Name);
  RefuseDirectory(run, file.Name, file.Output.Host);
  const std::optional<EntryType> type = run.System.entryType(file.Output.Host);
  if (type && !run.Flag(OptOVER)) OutputFileExists(run, file.Name);
  // Set only after the refusals above: if --json passes and --html is then refused, the JSON
  // report can still be written and carry the error.
  file.Output.Ready = true;
}

void WriteReportOutput(Run& run, const ReportFile& file, const RunReport& report) {
  if (!file.Output.Ready) return;
  const std::string text = file.Text(report);
  if (file.Name == StandardOutput) {
    run.Console.writeRaw(text);
    return;
  }
  // An ending before the outputs were checked must not put the report over
  // an input; the check itself said so where it was reached.
  for (const InputReport& input : run.Inputs) {
    if (run.System.sameFile(file.Output.Host, input.Path)) return;
  }
  StagedFile staged;
  int code = staged.open(run.System, file.Output.Host, run.Flag(OptOVER));
  // Each step runs only while the code is Ok, and a failed file is discarded before CheckIo, which
  // may end the run.
  if (code == io::Ok) code = staged.write(text.data(), text.size());
  if (code == io::Ok) code = staged.commit();
  if (code != io::Ok) staged.discard();
  CheckIo(run, code, file.Name);
}
}  // namespace

void CheckReportOutputs(Run& run) {
  // Tested here because the check of a single file sees only its own name.
  if (run.Host.JsonFile == StandardOutput && run.Host.HtmlFile == StandardOutput) {
    FatalError(run, "It's not possible to use --json=- and --html=- at the same time");
  }
  for (const ReportFile& file : ReportFiles(run)) {
    if (!file.Name.empty()) CheckReportOutput(run, file);
  }
}

void NoteOpenedInputs(Run& run) {
  // Input lines already recorded are kept, which also prevents duplicates; without a file table
  // there are no slots to read.
  if (!run.Inputs.empty() || !run.FileTable) return;
  // Slots count from 1: with OpenedCount 2, slots 1 and 2 are noted.
  for (int k = 1; k <= run.OpenedCount; ++k) {
    const FileSlot& slot = run.Slot(k);
    // How far the walk got, where it ended the run.
    run.Inputs.push_back({.Path = slot.File.Name,
                          .Size = slot.File.Size,
                          .Entry = slot.EntryPosition,
                          .MacroOpcodes = slot.MacroOpcodes,
                          .MacroTrace = slot.MacroTrace});
  }
}

void WriteReportOutputs(Run& run, int exitStatus) {
  if (!run.Json.Ready && !run.Html.Ready) return;
  // Lives until the function returns, so it spans building the report and writing both files.
  const BreakHold hold(run.System);
  const RunReport report = ReportOf(run, exitStatus);
  for (const ReportFile& file : ReportFiles(run)) WriteReportOutput(run, file, report);
}

}  // namespace corvelan
