// A run context with files in memory for the position tests: files go into
// slots in order, output is kept in the DOS dialect, endings are caught.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/run.h"
#include "support/binary_runner.h"
#include "support/fake_platform.h"
#include "support/halt.h"

namespace corvelan::testing {

class PositionRun {
 public:
  explicit PositionRun(ExeKind kind, bool extended = true) {
    platform.env["CORVELAN_CONSOLE"] = "dos";
    run = std::make_unique<Run>(platform, std::vector<std::string>{});
    run->FileTable = std::make_unique<FileTableType>();
    run->CommonKind = kind;
    run->ExtendedOutput = extended;
  }
  // The run refers to the platform inside this object.
  PositionRun(const PositionRun&) = delete;
  PositionRun& operator=(const PositionRun&) = delete;

  // Opens `bytes` as the next slot; returns the slot number.
  int add(const std::vector<std::uint8_t>& bytes) {
    const int k = run->FileCount + 1;
    platform.addFile(path(k), bytes);
    run->Slot(k).File.open(*run, path(k));
    run->FileCount = run->OpenedCount = k;
    return k;
  }

  static std::string path(int k) { return "/work/F" + std::to_string(k) + ".BIN"; }

  // The exit code the action ended the run with, or -1 when it returned.
  int haltCode(const std::function<void()>& action) {
    try {
      action();
    } catch (const RunHalt& halt) {
      return halt.code;
    }
    return -1;
  }

  // Lines written since the last call, without the "Opened file" lines.
  std::vector<std::string> lines() {
    run->console.flush();
    std::vector<std::string> result;
    for (const std::string& line : Lines(platform.out.substr(seen_))) {
      if (line.rfind(" \xFE Opened file ", 0) != 0) result.push_back(line);
    }
    seen_ = platform.out.size();
    return result;
  }

  FakePlatform platform;
  std::unique_ptr<Run> run;

 private:
  std::size_t seen_ = 0;
};

// `size` bytes of NOP with `code` written at `at`.
inline std::vector<std::uint8_t> Image(std::size_t size, std::size_t at,
                                       const std::vector<std::uint8_t>& code) {
  std::vector<std::uint8_t> bytes(size, 0x90);
  for (std::size_t i = 0; i < code.size() && at + i < size; ++i) bytes[at + i] = code[i];
  return bytes;
}

inline std::string BulletLine(const std::string& text) { return " \xFE " + text; }

inline std::vector<std::string> BulletLines(const std::vector<std::string>& texts) {
  std::vector<std::string> lines;
  for (const std::string& text : texts) lines.push_back(BulletLine(text));
  return lines;
}

}  // namespace corvelan::testing
