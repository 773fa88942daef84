#include "compare/pascal_file.h"

#include "app/run.h"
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
constexpr char HexDigits[] = "0123456789ABCDEF";

void WriteBuffered(Run& run) {
  if (run.PasWriteError == 0 && !run.PasBuffer.empty()) {
    run.PasWriteError = run.System.write(run.PasFile, run.PasBuffer.data(), run.PasBuffer.size());
  }
  run.PasBuffer.clear();
}
}  // namespace

void CheckDiskSpace(Run& run) {
  const std::string& name = run.PasFileName;
  const bool hasDrive = name.find(':') == 1;
  const std::string directory = HostDirectoryOf(HostPathOf(run.System, name));
  if (run.System.freeSpace(directory) != 0) return;
  run.SetFlag(OptNOPAS, true);
  if (hasDrive) {
    VerboseBullet(run,
                  "Sorry, no space for writing on drive " + UpperCase(name.substr(0, 1)) + ":");
  } else {
    VerboseBullet(run, "Sorry, no space for writing on this drive");
  }
}

void OpenPasFile(Run& run) {
  const std::string host = HostPathOf(run.System, run.PasFileName);
  const bool overwrite = run.Flag(OptOVER);
  CheckOutputFile(run, run, overwrite, run.PasFileName, host);
  // Exclusive creation keeps an existing file that the read test could not
  // open (no read permission, a directory) from being truncated.
  FileId id = -1;
  const int code = run.System.create(host, !overwrite, id);
  if (code != io::Ok && !overwrite && run.System.entryType(host)) {
    OutputFileExists(run, run.PasFileName);
  }
  CheckIo(run, code, run.PasFileName);
  run.PasFile = id;
  run.PasHostPath = host;
  run.PasWriteError = 0;
  run.PasBuffer.assign(Indent);
  run.PasFileOpen = true;
}

void WritePasEntry(Run& run, std::uint8_t byte) {
  const std::int32_t n = ++run.PasEntryCount;
  if (n > run.PasLength) return;
  std::string& out = run.PasBuffer;
  out += '$';
  out += HexDigits[byte >> 4];
  out += HexDigits[byte & 0x0F];
  if (n < run.PasLength) out += Separator;
  if (++run.PasLineCount == EntriesPerLine) {
    out += LineEnd;
    out += Indent;
    run.PasLineCount = 0;
  }
  if (out.size() >= PasWriteSize) WriteBuffered(run);
}

void ClosePasFile(Run& run) {
  run.PasBuffer += LineEnd;
  WriteBuffered(run);
  run.System.close(run.PasFile);
  run.PasFileOpen = false;
}

}  // namespace corvelan
