// The run's compare slice: the walk's counters, the Pascal file and the
// exit handler's own state, each read by the exit handler at the end.
#pragma once

#include <cstdint>
#include <string>

#include "outputs/staged_file.h"
#include "platform/platform.h"

namespace corvelan {

struct WalkState {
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
};

struct PasFileState {
  // Written under a temporary name and put in place by the exit handler.
  StagedFile PasFile;
  bool PasFileOpen = false;
  std::int32_t PasEntryCount = 0;
  std::uint16_t PasLineCount = 0;
  std::string PasHostPath;  // the host path PasFileName names
  std::string PasBuffer;    // entries not yet written to PasFile
  int PasWriteError = 0;    // first failed write of PasFile; 0 = none
};

struct ExitState {
  bool ExitHandlerInstalled = false;
  // How often the exit handler has run; every ending must leave it at 1.
  int ExitHandlerRuns = 0;
};

struct CompareState : WalkState, PasFileState, ExitState {};

}  // namespace corvelan
