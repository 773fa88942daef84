/*
 * Writes the signature as a comma-separated list of Pascal hex constants, under a temporary name
 * until the run ends. Opening checks the name and starts the buffer, entries collect there and go
 * out in pieces, and closing flushes the rest; after that the file is either kept or dropped. A
 * failed write is noted in the shared state rather than reported at once.
 */
#include "compare/pascal_file.h"

#include "compare/output_file.h"
#include "platform/dos_paths.h"
#include "support/console.h"
#include "support/text.h"

namespace corvelan {

namespace {
constexpr std::string_view Indent = "        ";
constexpr std::string_view Separator = ", ";
constexpr std::uint16_t EntriesPerLine = 14;
// Entries are collected and written in pieces of about this size.
constexpr std::size_t PasWriteSize = 4096;

// After a failed write later pieces are thrown away; the buffer is emptied either way, so it
// cannot keep growing.
void WriteBuffered(PasFileState& pas) {
  if (pas.PasWriteError == 0 && !pas.PasBuffer.empty()) {
    pas.PasWriteError = pas.PasFile.write(pas.PasBuffer.data(), pas.PasBuffer.size());
  }
  pas.PasBuffer.clear();
}
}  // namespace

void CheckDiskSpace(ConsoleState& con, Settings& settings) {
  const std::string& name = settings.PasFileName;
  // A drive counts only with the first colon in second place: C:SIG.INC has one, SIG.INC has none.
  const bool hasDrive = name.find(':') == 1;
  const std::string directory = HostDirectoryOf(HostPathOf(con.System, name));
  if (con.System.freeSpace(directory) != 0) return;
  settings.SetFlag(OptNOPAS, true);
  if (hasDrive) {
    VerboseBullet(con,
                  "Sorry, no space for writing on drive " + UpperCase(name.substr(0, 1)) + ":");
  } else {
    VerboseBullet(con, "Sorry, no space for writing on this drive");
  }
}

void OpenPasFile(ConsoleState& con, FileState& files, const Settings& settings, PasFileState& pas) {
  const std::string host = HostPathOf(con.System, settings.PasFileName);
  const bool overwrite = settings.Flag(OptOVER);
  CheckOutputFile(con, files, overwrite, settings.PasFileName, host);
  // A file the read test could not open (no read permission, a directory)
  // exists all the same.
  if (!overwrite && con.System.entryType(host)) OutputFileExists(con, settings.PasFileName);
  CheckIo(con, pas.PasFile.open(con.System, host, overwrite), settings.PasFileName);
  pas.PasHostPath = host;
  pas.PasWriteError = 0;
  pas.PasBuffer.assign(Indent);
  // Set last, because the exit handler closes the file and keeps or drops it only when this is
  // set.
  pas.PasFileOpen = true;
}

void WritePasEntry(const Settings& settings, PasFileState& pas, std::uint8_t byte) {
  // Counts past the limit too: with PasLength 16, entry 14 ends the first line, entry 16 gets no
  // separator and entry 17 is counted but not written.
  const std::int32_t n = ++pas.PasEntryCount;
  if (n > settings.PasLength) return;
  std::string& out = pas.PasBuffer;
  out += '$';
  out += HexDigit(byte >> 4);
  out += HexDigit(byte);
  if (n < settings.PasLength) out += Separator;
  if (++pas.PasLineCount == EntriesPerLine) {
    out += LineEnd;
    out += Indent;
    pas.PasLineCount = 0;
  }
  if (out.size() >= PasWriteSize) WriteBuffered(pas);
}

void ClosePasFile(PasFileState& pas) {
  pas.PasBuffer += LineEnd;
  WriteBuffered(pas);
  pas.PasWriteError = pas.PasFile.finish();
  pas.PasFileOpen = false;
}

int KeepPasFile(PasFileState& pas) { return pas.PasFile.commit(); }

void DropPasFile(ConsoleState& con, PasFileState& pas, bool oldToo) {
  pas.PasFile.discard();
  // Only a regular file is removed, never a device named by /NAME.
  if (oldToo && con.System.entryType(pas.PasHostPath) == EntryType::Regular) {
    con.System.remove(pas.PasHostPath);
  }
}

}  // namespace corvelan
