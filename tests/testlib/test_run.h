// A fresh Run over a FakePlatform for in-process tests: the DOS console
// dialect unless told otherwise (output compared byte for byte) and an
// allocated FileTable.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/run.h"
#include "testlib/fake_platform.h"

namespace corvelan::testing {

class TestRun {
 public:
  enum class Dialect { Dos, Host };
  explicit TestRun(std::vector<std::string> words = {}, Dialect dialect = Dialect::Dos);

  FakePlatform fake;
  Run run;

  // Everything written to standard output so far, a carriage return the host
  // dialect holds back included.
  std::string out();
  std::vector<std::string> lines();
};

// Runs `body` and gives the exit code it halted with, or -1 when it returned.
int HaltCodeOf(const std::function<void()>& body);

}  // namespace corvelan::testing
