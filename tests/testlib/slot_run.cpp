/*
 * Sets up a run whose files live in memory and lets a test drive one stage on it, then look at
 * what it wrote. The constructor puts the files on the fake platform and opens them, call() turns
 * a halt into an exit code, and messages() reads the output of that same run, which InOrder() then
 * checks.
 */
#include "testlib/slot_run.h"

#include "testlib/messages.h"

namespace corvelan::testing {

SlotRun::SlotRun(const std::vector<Bytes>& files) {
  run->ExtendedOutput = true;
  run->SetFlag(OptEXT, true);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const int slot = static_cast<int>(i) + 1;
    // The platform must hold the file before the slot opens it by the same name.
    platform.addFile(name(slot), files[i]);
    run->Slot(slot).File.open(*run, name(slot));
    run->FileCount = run->OpenedCount = slot;
  }
}

std::string SlotRun::name(int slot) { return "/work/F" + std::to_string(slot) + ".EXE"; }

int SlotRun::call(const std::function<void()>& stage) { return HaltCodeOf(stage); }

std::vector<std::string> SlotRun::messages() {
  std::vector<std::string> texts;
  for (const std::string& line : base.lines()) {
    // A line without the bullet is kept whole.
    texts.push_back(line.rfind(BulletPrefix, 0) == 0 ? line.substr(BulletPrefix.size()) : line);
  }
  return texts;
}

::testing::AssertionResult InOrder(const std::vector<std::string>& messages,
                                   const std::vector<std::string>& expected) {
  std::size_t at = 0;
  for (const std::string& text : expected) {
    while (at < messages.size() && messages[at] != text) ++at;
    if (at == messages.size()) {
      auto failure = ::testing::AssertionFailure()
                     << "missing (in order): \"" << text << "\"\nmessages were:";
      for (const std::string& m : messages) failure << "\n  " << m;
      return failure;
    }
    // Stepping past the match makes a text expected twice need two messages; others may lie
    // between.
    ++at;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace corvelan::testing
