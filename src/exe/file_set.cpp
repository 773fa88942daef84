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

// Files the masks match beyond the ten slots: not opened, only counted, so
// that a run never drops files without a word.
struct LeftOut {
  int count = 0;
  std::string first;

  void add(const std::string& path) {
    if (count++ == 0) first = path;
  }
};
}  // namespace

void BuildFileSet(ConsoleState& con, FileState& files, const std::vector<std::string>& masks,
                  bool namesMustExist) {
  files.FileCount = 0;
  LeftOut leftOut;
  for (const std::string& mask : masks) {
    const bool full = files.FileCount == FileSlotCount;
    // Messages show the mask in upper case; the host search keeps the case as
    // typed so that an exact name is preferred where case variants exist.
    std::string typed = mask;
    std::string shown = UpperCase(typed);
    if (typed.find('.') == std::string::npos) {
      typed += ".*";
      shown += ".*";
    } else if (!IsWildcard(typed)) {
      const std::string path = HostPathOf(con.System, typed);
      if (!full) {
        OpenNextSlot(con, files, path);
      } else if (con.System.entryType(path) == EntryType::Regular) {
        leftOut.add(path);
      }
      continue;
    }
    if (!full) VerboseBullet(con, "Scanning for \"" + shown + "\"");
    const std::vector<std::string> matches = FindMatchingFiles(con.System, typed);
    if (matches.empty() && namesMustExist && !IsWildcard(mask)) {
      CheckIo(con, io::FileNotFound, HostPathOf(con.System, mask));
    }
    for (const std::string& path : matches) {
      if (files.FileCount < FileSlotCount) {
        OpenNextSlot(con, files, path);
      } else {
        leftOut.add(path);
      }
    }
    if (!full) VerboseBullet(con, RuleLine());
  }
  if (leftOut.count > 0) {
    WriteProblem(con, "Only " + DecText(FileSlotCount) +
                          " files are compared: " + DecText(leftOut.count) +
                          " more matched, the first of them " + leftOut.first);
  }
}

}  // namespace corvelan
