// The rule checked against files other than the inputs (--scan): every
// regular file at or below each path is scanned with libyara, several at a
// time, each file mapped by the library, so that memory stays bounded however
// large the tree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engines/yara_engine.h"
#include "support/console.h"

namespace corvelan {

// One --scan path as its summary line gives it.
struct TreeScanPath {
  std::string Root;
  bool Found = false;  // false: "no such file or directory, not scanned"
  std::uint64_t Files = 0;
  std::uint64_t Matches = 0;
  std::uint64_t Unreadable = 0;
  std::vector<std::string> Matched{};  // the files it printed, in walk order
};

struct TreeScanTotals {
  std::uint64_t Files = 0;  // scanned, unreadable ones included
  std::uint64_t Matches = 0;
  std::uint64_t Unreadable = 0;
  // Matching files that are none of the inputs.
  std::vector<std::string> Strangers;
  std::vector<TreeScanPath> Paths;  // in the order given
};

// Writes each matching file on a line of its own, then one summary line per
// path; unreadable files and directories are counted, and named under /EXT.
// A path that cannot be scanned is reported and the next one taken.
TreeScanTotals ScanTrees(ConsoleState& con, const YaraRules& rules,
                         const std::vector<std::string>& paths,
                         const std::vector<std::string>& inputs);

}  // namespace corvelan
