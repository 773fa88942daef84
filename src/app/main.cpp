/*
 * Builds the host platform first, then runs the program on it and returns its result.
 */
#include <memory>
#include <string>
#include <vector>

#include "app/run_program.h"
#include "platform/host_platform.h"

int main(int argc, char** argv) {
  const std::unique_ptr<corvelan::Platform> platform = corvelan::MakeHostPlatform(argc, argv);
  return corvelan::RunProgram(*platform, corvelan::HostCommandLine(argc, argv));
}
