/*
 * Builds a run on a fake platform, and turns output and halts into values a test can compare.
 * Reading the output finishes the console first.
 */
#include "testlib/test_run.h"

#include <memory>

#include "support/halt.h"
#include "testlib/binary_runner.h"

namespace corvelan::testing {

namespace {
// Runs inside the initializer of run, so the variable is set before Run's constructor gets the
// platform.
FakePlatform& InDialect(FakePlatform& fake, TestRun::Dialect dialect) {
  if (dialect == TestRun::Dialect::Dos) fake.env["CORVELAN_CONSOLE"] = "dos";
  return fake;
}
}  // namespace

TestRun::TestRun(std::vector<std::string> words, Dialect dialect)
    : run(InDialect(fake, dialect), std::move(words)) {
  run.FileTable = std::make_unique<FileTableType>();
}

std::string TestRun::out() {
  run.Console.finish();
  return fake.out;
}

std::vector<std::string> TestRun::lines() { return Lines(out()); }

// Exceptions other than RunHalt pass through to the caller.
int HaltCodeOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const RunHalt& halt) {
    return halt.Code;
  }
  return -1;
}

}  // namespace corvelan::testing
