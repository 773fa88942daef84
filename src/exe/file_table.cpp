/*
 * Prefixes a verbose line with its slot's file name; without extended output nothing is built.
 */
#include "exe/file_table.h"

#include <string>

namespace corvelan {

void FileMessage(ConsoleState& con, FileState& files, int slot, std::string_view text) {
  if (!con.ExtendedOutput) return;
  VerboseBullet(con, files.Slot(slot).File.Name + ": " + std::string(text));
}

}  // namespace corvelan
