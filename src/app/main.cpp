#include <string>
#include <vector>

#include "app/run_program.h"
#include "platform/posix_platform.h"

int main(int argc, char** argv) {
  corvelan::PosixPlatform platform(argc > 0 ? argv[0] : "corvelan");
  std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
  return corvelan::RunProgram(platform, std::move(words));
}
