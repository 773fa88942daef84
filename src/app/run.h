// The run context: all run-wide state of one invocation, created by
// RunProgram and passed by reference. Nothing else is mutable and shared.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "app/long_options.h"
#include "app/param_list.h"
#include "compare/compare_state.h"
#include "exe/file_table.h"
#include "platform/platform.h"
#include "report/json_report.h"
#include "rules/rule_output.h"
#include "support/console.h"
#include "support/settings.h"

namespace corvelan {

// Where a report file (--json, --html) goes, once it may be written.
struct ReportOutput {
  std::string Host;
  bool Ready = false;
};

struct Run : ConsoleState, Settings, FileState, CompareState {
  Run(Platform& system, std::vector<std::string> words);

  // The command line's words as the host delivered them.
  std::vector<std::string> CommandWords;
  // Taken out of the words before Params sorts the rest into switches and masks.
  std::vector<std::string> LongOptionWords;
  ParamList Params;
  HostOptions Host;

  // Run control.
  bool OutputRedirected = false;
  // Scan code of an extended key whose first half was delivered; 0 = none.
  std::uint8_t PendingScanCode = 0;
  bool HasPendingScanCode = false;

  // Scanner rule files (--yara, --clamav, --peid).
  RuleState Rules;

  // The run's reports (--json, --html): the inputs as their lines showed
  // them, and where each report goes.
  std::vector<InputReport> Inputs;
  ReportOutput Json, Html;
};

}  // namespace corvelan
