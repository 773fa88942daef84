// An in-process run over a few in-memory files, opened into slots 1..n as
// the file set would open them, for testing the per-file stages directly.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/run.h"
#include "testlib/exe_builder.h"
#include "testlib/fake_platform.h"
#include "testlib/test_run.h"

namespace corvelan::testing {

class SlotRun {
 public:
  // Files are /work/F1.EXE, /work/F2.EXE, ...; extended output is on.
  explicit SlotRun(const std::vector<Bytes>& files);

  // Runs `stage`; the exit code it halted with, or -1 when it returned.
  int call(const std::function<void()>& stage);
  // Every bullet text written so far (opening lines included), without the bullet.
  std::vector<std::string> messages();
  static std::string name(int slot);

  TestRun base;
  FakePlatform& platform = base.fake;
  Run* const run = &base.run;
};

// Success when every expected text is among the messages, in this order.
::testing::AssertionResult InOrder(const std::vector<std::string>& messages,
                                   const std::vector<std::string>& expected);

}  // namespace corvelan::testing
