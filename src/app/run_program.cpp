#include "app/run_program.h"

#include <new>

#include "app/banner.h"
#include "app/config_file.h"
#include "app/help_system.h"
#include "app/long_options.h"
#include "app/option_checks.h"
#include "app/report_outputs.h"
#include "app/rule_files.h"
#include "app/rule_report.h"
#include "app/run.h"
#include "app/start_search_run.h"
#include "compare/compare_loop.h"
#include "compare/exit_handler.h"
#include "compare/pascal_file.h"
#include "exe/file_set.h"
#include "exe/kind_detection.h"
#include "position/start_positions.h"
#include "support/console.h"
#include "support/halt.h"

namespace corvelan {

namespace {
void StartUp(Run& run) {
  run.OutputRedirected = !run.System.stdoutIsTerminal();
  run.EchoProblems = run.OutputRedirected && !run.System.stderrIsStdout();
  run.FileTable = std::make_unique<FileTableType>();
  run.ExitHandlerInstalled = true;
  run.EqualCount = 0;
}

// Followed at every change of the flags, so that even the errors of the
// checks and of the configuration file stay out of /BIN's bytes.
void RouteMessages(Run& run) {
  run.MessagesToStderr = run.Flag(OptBIN) || run.Host.JsonFile == "-" || run.Host.HtmlFile == "-";
}

void GatherOptions(Run& run) {
  for (int id = FirstOption; id <= LastOption; ++id) {
    run.SetFlag(id, run.Params.IsSwitchGiven(KeywordOf(id)));
  }
  RouteMessages(run);
  run.ExtendedOutput = run.Flag(OptEXT);
  RefuseOneDashLongOptions(run);
  ApplyLongOptions(run);
  RouteMessages(run);
  ChooseRuleRunView(run);
  CheckOptions(run);
  ApplyPascalOption(run);
  if (!run.Flag(OptNOCFG)) ReadConfiguration(run);
  RouteMessages(run);
  for (int id = FirstOption; id <= LastOption; ++id) {
    if (run.Params.IsSwitchNegated(KeywordOf(id))) run.SetFlag(id, false);
  }
  RouteMessages(run);
  run.ExtendedOutput = run.Flag(OptEXT);
  // /EXT shows the walk of a rule run as every other run shows it.
  if (run.ExtendedOutput) run.ProgressShown = true;
  CheckReportOutputs(run);
}

// Uninstalled before it runs, so that an ending inside it cannot run it again,
// and safe from Ctrl-Break, so that it always finishes its clean-up.
void RunExitHandler(Run& run) {
  const BreakHold hold(run.System);
  run.ExitHandlerInstalled = false;
  ++run.ExitHandlerRuns;
  DiscardUnfinishedRules(run, run.Rules);
  NoteOpenedInputs(run);
  ExitHandler(run, run, run, run);
}

bool HelpAsked(const Run& run) {
  return run.Flag(OptHELP) || run.Params.IsSwitchGiven("h") || run.Params.IsSwitchGiven("?");
}

bool HelpWanted(const Run& run) { return run.FileCount == 0 || HelpAsked(run); }

// The code a halt inside `part` ends the run with, else `code`.
template <typename Part>
int CodeAfter(Part part, int code) {
  try {
    part();
  } catch (const RunHalt& halt) {
    return halt.Code;
  } catch (const std::bad_alloc&) {
    return exit_code::OutOfMemory;
  }
  return code;
}

// Text that never reached standard output is a failure, not a success: one
// line on standard error says so, and a run that would have ended well ends
// with the error's code. A stop gives up the text a reader did not take, so
// that loss is no fault to report.
int CheckLostOutput(Run& run, int code) {
  const int lost = run.Console.writeError();
  if (lost == io::Ok || code == exit_code::CtrlBreak) return code;
  run.ErrorConsole.write("IO error: " + IoErrorMessage(lost) + " - standard output" +
                         std::string(LineEnd));
  run.ErrorConsole.finish();
  return code == exit_code::Normal ? lost : code;
}

}  // namespace

void RunSequence(Run& run) {
  StartUp(run);
  GatherOptions(run);

  if (!run.Flag(OptNOHEAD) && run.ProgressShown) ShowBanner(run);
  if (run.Flag(OptEXT)) EchoCommandLine(run);
  WarnUnknownSwitches(run);
  // A run that shows its help carries no date, and is not refused for one.
  if (run.Params.MaskCount() > 0 && !HelpAsked(run)) TakeRuleDate(run);
  BuildFileSet(run, run, run.Params.Masks(), run.Host.ruleRun());
  if (run.FileCount == 0 && run.Params.MaskCount() > 0) {
    FatalError(run, "Filemask(s) matched no file.");
  }
  if (HelpWanted(run)) HelpSystem(run);

  run.CommonKind = NormalFile;
  DetectKinds(run, run, run);
  SetStartPositions(run, run, run);
  // A rule run writes the Pascal file only where it is named; its walk goes
  // as under /NOPAS, whose refusal of /PASLEN saw the command line only.
  if (run.RuleRun && !PascalFileNamed(run)) {
    run.SetFlag(OptNOPAS, true);
  } else {
    CheckDiskSpace(run, run);
  }
  PrepareRuleFiles(run);
  if (run.Host.Search) SearchFamilyStart(run);
  if (!run.Flag(OptNOPAS)) OpenPasFile(run, run, run, run);
  OpenRuleFiles(run);
  ReportCompareTotal(run, run, run, run);
  // Ctrl-Break is watched by every platform call from the start on this host.
  CompareFiles(run, run, run, run);
  if (run.RuleRun) ReportInputs(run);
  WriteRuleFiles(run);
  VerboseBullet(run, "all done");
  RunExitHandler(run);
  Halt(exit_code::Normal);
}

int RunProgram(Platform& platform, std::vector<std::string> words) {
  Run run(platform, std::move(words));
  return RunProgram(run);
}

int RunProgram(Run& run) {
  int code = CodeAfter([&] { RunSequence(run); }, exit_code::Normal);
  // The exit handler ends with an I/O error when the Pascal file could not
  // be written completely.
  if (run.ExitHandlerInstalled) code = CodeAfter([&] { RunExitHandler(run); }, code);
  code = CodeAfter([&] { WriteReportOutputs(run, code); }, code);
  run.finish();
  return CheckLostOutput(run, code);
}

}  // namespace corvelan
