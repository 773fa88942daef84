/*
 * Turns the state of a run into one JSON document and delivers it to standard output or to a file.
 * The check made after option parsing settles the target and sets JsonReady; the writer does
 * nothing without that flag, so an ending before the check leaves no report. Input names and sizes
 * are copied from the open file slots when the run has not recorded them itself.
 */
#include "app/json_output.h"

#include "app/run.h"
#include "compare/output_file.h"
#include "outputs/staged_file.h"
#include "platform/dos_paths.h"
#include "report/json_report.h"
#include "support/console.h"

namespace corvelan {

namespace {
constexpr std::string_view StandardOutput = "-";

RunReport ReportOf(Run& run, int exitStatus) {
  RunReport report;
  report.Version = CORVELAN_VERSION;
  report.Arguments = run.CommandWords;
  if (run.Flag(OptMACRO)) report.Macro = run.MacroText;
  report.Inputs = run.Inputs;
  // The report only points at the findings, so it must not outlive the run.
  report.Findings = &run.Rules.Findings;
  const std::pair<const RuleFile*, const char*> files[] = {
      {&run.Rules.Yara, "yara"}, {&run.Rules.Clamav, "clamav"}, {&run.Rules.Peid, "peid"}};
  for (const auto& [file, format] : files) {
    // A rule file that was not finished is left out, so the report does not list output that was
    // never completed.
    if (file->Finished) report.Rules.push_back({format, file->Shown, run.Rules.Findings.RuleName});
  }
  report.ScanPaths = run.Host.ScanPaths;
  report.Warnings = run.Warnings;
  report.Error = run.Error;
  report.ExitStatus = exitStatus;
  return report;
}
}  // namespace

void CheckJsonOutput(Run& run) {
  const std::string& name = run.Host.JsonFile;
  if (name.empty()) return;
  if (!JsonAvailable()) {
    FatalError(run, "Option --json needs nlohmann-json, which this build of Corvelan lacks");
  }
  if (name == StandardOutput) {
    if (run.Host.Listing) {
      FatalError(run, "It's not possible to use --json=- and --listing at the same time");
    }
    if (run.Flag(OptBIN)) {
      FatalError(run, "It's not possible to use --json=- and /BIN at the same time");
    }
    // JsonHost stays unset on this path; the writer recognises standard output by the name
    // instead.
    run.JsonReady = true;
    return;
  }
  // A long option's value is a host path as the shell gave it.
  run.JsonHost = AbsoluteHostPath(run.System, name);
  const std::optional<EntryType> type = run.System.entryType(run.JsonHost);
  if (type && !run.Flag(OptOVER)) OutputFileExists(run, name);
  run.JsonReady = true;
}

void NoteOpenedInputs(Run& run) {
  // Inputs already recorded are kept, which also makes a second call harmless to the list.
  if (!run.Inputs.empty() || !run.FileTable) return;
  // Slots are counted from 1 to OpenedCount inclusive.
  for (int k = 1; k <= run.OpenedCount; ++k) {
    const TCVLFile& file = run.Slot(k).File;
    run.Inputs.push_back({.Path = file.Name, .Size = file.Size});
  }
}

void WriteJsonOutput(Run& run, int exitStatus) {
  if (!run.JsonReady) return;
  const BreakHold hold(run.System);
  const std::string text = JsonReportText(ReportOf(run, exitStatus));
  if (run.Host.JsonFile == StandardOutput) {
    run.Console.writeRaw(text);
    return;
  }
  // An ending before the outputs were checked must not put the report over
  // an input; the check itself said so where it was reached.
  for (const InputReport& input : run.Inputs) {
    // Compares the files themselves and not their names, so another spelling of an input's path is
    // caught as well.
    if (run.System.sameFile(run.JsonHost, input.Path)) return;
  }
  StagedFile file;
  int code = file.open(run.System, run.JsonHost, run.Flag(OptOVER));
  // Each step runs only while the code is still Ok, so the first failure is the one reported. The
  // staged file is discarded before CheckIo, which may end the run.
  if (code == io::Ok) code = file.write(text.data(), text.size());
  if (code == io::Ok) code = file.commit();
  if (code != io::Ok) file.discard();
  CheckIo(run, code, run.Host.JsonFile);
}

}  // namespace corvelan
