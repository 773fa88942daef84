/*
 * Builds the run context; CommandWords must copy the words before Params moves them away.
 */
#include "app/run.h"

namespace corvelan {

Run::Run(Platform& system, std::vector<std::string> words)
    : ConsoleState(system),
      CommandWords(words),
      LongOptionWords(TakeLongOptions(words)),
      Params(std::move(words), system.slashMayStartPath()) {}

}  // namespace corvelan
