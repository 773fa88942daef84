#include "exe/file_set.h"

#include "platform/directory_search.h"
#include "platform/dos_paths.h"
#include "support/console.h"
#include "support/text.h"

namespace corvelan {

namespace {
bool IsWildcard(std::string_view mask) {
  return mask.find_first_of("*?") != std::string_view::npos;
}

void OpenNextSlot(ConsoleState& con, FileState& files, const std::string& hostPath) {
  ++files.FileCount;
  files.Slot(files.FileCount).File.open(con, hostPath);
  ++files.OpenedCount;
}
}  // namespace

void BuildFileSet(ConsoleState& con, FileState& files, const std::vector<std::string>& masks) {
  files.FileCount = 0;
  for (int k = 1; k <= static_cast<int>(masks.size()) && files.FileCount < FileSlotCount; ++k) {
    // Messages show the mask in upper case; the host search keeps the case as
    // typed so that an exact name is preferred where case variants exist.
    std::string typed = masks[static_cast<std::size_t>(k - 1)];
    std::string shown = UpperCase(typed);
    if (typed.find('.') == std::string::npos) {
      typed += ".*";
      shown += ".*";
    } else if (!IsWildcard(typed)) {
      OpenNextSlot(con, files, HostPathOf(con.System, typed));
      continue;
    }
    VerboseBullet(con, "Scanning for \"" + shown + "\"");
    for (const std::string& path : FindMatchingFiles(con.System, typed)) {
      OpenNextSlot(con, files, path);
      if (files.FileCount == FileSlotCount) break;
    }
    VerboseBullet(con, RuleLine());
  }
}

}  // namespace corvelan
