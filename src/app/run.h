// The run context: all run-wide state of one invocation, created by
// RunProgram and passed by reference. Nothing else is mutable and shared.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "app/long_options.h"
#include "app/param_list.h"
#include "exe/file_table.h"
#include "platform/platform.h"
#include "support/console.h"
#include "support/settings.h"

namespace corvelan {

struct Run : ConsoleState, Settings, FileState {
  Run(Platform& system, std::vector<std::string> words);

  // Taken out of the words before Params sorts the rest into switches and masks.
  std::vector<std::string> LongOptionWords;
  ParamList Params;
  HostOptions Host;

  // Run control.
  bool OutputRedirected = false;
  bool ExitHandlerInstalled = false;
  // How often the exit handler has run; every ending must leave it at 1.
  int ExitHandlerRuns = 0;
  // Scan code of an extended key whose first half was delivered; 0 = none.
  std::uint8_t PendingScanCode = 0;
  bool HasPendingScanCode = false;

  // Comparison.
  std::int32_t CompareTotal = 0;
  std::uint16_t BlockSize = 0;
  std::int32_t BlockBase = 0;
  std::int32_t ComparePos = 0;
  std::int32_t EqualCount = 0;
  std::int32_t FirstEqualPos = -1;
  std::int32_t MismatchCount = 0;
  std::int32_t MatchCount = 0;
  // Positions of the walk kept in each slot's WalkBytes; 0 = none.
  std::int32_t WalkKeep = 0;

  // Pascal output file.
  FileId PasFile = -1;
  bool PasFileOpen = false;
  std::int32_t PasEntryCount = 0;
  std::uint16_t PasLineCount = 0;
  std::string PasHostPath;  // where PasFileName was created
  std::string PasBuffer;    // entries not yet written to PasFile
  int PasWriteError = 0;    // first failed write of PasFile; 0 = none
};

}  // namespace corvelan
