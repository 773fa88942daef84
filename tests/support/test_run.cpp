/*
 * Runs program code against a fake platform, collecting its output and turning a halt into a
 * return value.
 */
#include "support/test_run.h"

#include <memory>

#include "support/binary_runner.h"
#include "support/halt.h"

namespace corvelan::testing {

namespace {
// Called inside the initializer of run, so the variable is set before run is built from the
// platform.
FakePlatform& WithDosConsole(FakePlatform& fake) {
  fake.env["CORVELAN_CONSOLE"] = "dos";
  return fake;
}
}  // namespace

TestRun::TestRun(std::vector<std::string> words) : run(WithDosConsole(fake), std::move(words)) {
  run.FileTable = std::make_unique<FileTableType>();
}

std::string TestRun::out() {
  run.Console.flush();
  return fake.out;
}

std::vector<std::string> TestRun::lines() { return Lines(out()); }

int HaltCodeOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const RunHalt& halt) {
    return halt.code;
  }
  // Means no halt; exceptions other than RunHalt pass through.
  return -1;
}

}  // namespace corvelan::testing
