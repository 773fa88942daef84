#include "exe/file_set.h"

#include "app/run.h"
#include "platform/directory_search.h"
#include "platform/dos_paths.h"
#include "support/console.h"
#include "support/text.h"

namespace corvelan {

namespace {
bool IsWildcard(std::string_view mask) {
  return mask.find_first_of("*?") != std::string_view::npos;
}

void OpenNextSlot(Run& run, const std::string& hostPath) {
  ++run.FileCount;
  run.Slot(run.FileCount).File.open(run, hostPath);
  ++run.OpenedCount;
}
}  // namespace

void BuildFileSet(Run& run) {
  run.FileCount = 0;
  for (int k = 1; k <= run.Params.MaskCount() && run.FileCount < FileSlotCount; ++k) {
    // Messages show the mask in upper case; the host search keeps the case as
    // typed so that an exact name is preferred where case variants exist.
    std::string typed = run.Params.MaskAt(k);
    std::string shown = UpperCase(typed);
    if (typed.find('.') == std::string::npos) {
      typed += ".*";
      shown += ".*";
    } else if (!IsWildcard(typed)) {
      OpenNextSlot(run, HostPathOf(run.System, typed));
      continue;
    }
    VerboseBullet(run, "Scanning for \"" + shown + "\"");
    for (const std::string& path : FindMatchingFiles(run.System, typed)) {
      OpenNextSlot(run, path);
      if (run.FileCount == FileSlotCount) break;
    }
    VerboseBullet(run, RuleLine());
  }
}

}  // namespace corvelan
