#include "app/run.h"

namespace corvelan {

Run::Run(Platform& platform_, std::vector<std::string> words)
    : platform(platform_),
      console(platform_, DialectFromEnvironment(platform_), platform_.stdoutIsTerminal()),
      Params(std::move(words)) {}

}  // namespace corvelan
