#include "exe/kind_detection.h"

#include <array>
#include <cstdint>

#include "exe/dos_entry.h"
#include "exe/image_layout.h"
#include "exe/little_endian.h"
#include "support/console.h"
#include "support/text.h"

namespace corvelan {

namespace {
constexpr std::array<std::string_view, 5> KindNames = {
    "normal file", "DOS EXE", "linear executable", "new executable", "portable executable"};
constexpr std::array<std::string_view, 5> KindReports = {
    "is a normal/COM file", "is a DOS executable", "is a linear executable (ignored)",
    "is a new executable", "is a portable executable"};

bool HasDosSignature(const MzHeaderBytes& header) {
  const std::uint16_t word = ReadWord(header.data() + mz::SignatureField);
  return word == mz::Signature || word == mz::SwappedSignature;
}

// The kind a DOS EXE with a plausible new header really is; DosExe when the
// header is not one we know (or /NONE says to look only at the DOS part).
ExeKind NewHeaderKind(ConsoleState& con, FileState& files, const Settings& settings, int slot) {
  TCVLFile& file = files.Slot(slot).File;
  if (settings.Flag(OptNONE)) {
    file.Size = file.HeaderOffset - 1;
    FileMessage(con, files, slot, "is a new executable but treated as a DOS EXE");
    FileMessage(con, files, slot, "setting new size: " + DecText(file.Size));
    return DosExe;
  }
  file.readNewHeader();
  return file.headerKind();
}

// Packers and linkers put the PE header inside the DOS header too, and the
// loader takes it wherever the offset points; there only the four signature
// bytes, all inside the file, make it a portable executable.
bool HasPeHeaderAtOffset(TCVLFile& file) {
  if (file.HeaderOffset < 0 || file.HeaderOffset >= file.Size) return false;
  file.seek(file.HeaderOffset);
  std::array<std::uint8_t, 4> signature{};
  return file.read(signature.data(), signature.size()) == signature.size() &&
         signature == pe::Signature;
}

ExeKind ClassifyDosExe(ConsoleState& con, FileState& files, const Settings& settings, int slot) {
  FileSlot& s = files.Slot(slot);
  TCVLFile& file = s.File;
  if (files.CommonKind == NormalFile) CheckKind(con, files, slot, DosExe);
  file.readHeaderOffset();
  // Signed on purpose: a negative offset is no new header.
  const auto headerBytes = static_cast<std::int32_t>(DosHeaderBytes(s.MzHeader));
  if (file.HeaderOffset > headerBytes && file.HeaderOffset < file.Size) {
    return NewHeaderKind(con, files, settings, slot);
  }
  if (!settings.Flag(OptNONE) && HasPeHeaderAtOffset(file)) {
    file.readNewHeader();
    return PortableExe;
  }
  return DosExe;
}
}  // namespace

std::string_view KindName(ExeKind kind) { return KindNames[kind]; }

void CheckKind(ConsoleState& con, FileState& files, int slot, ExeKind kind) {
  if (slot > 1 && kind != files.CommonKind) {
    FatalError(con, files.Slot(slot).File.Name + " is an " + std::string(KindName(kind)) +
                        ". The other files are not.");
  }
}

void DetectKinds(ConsoleState& con, FileState& files, const Settings& settings) {
  for (int k = 1; k <= files.FileCount; ++k) {
    FileSlot& slot = files.Slot(k);
    slot.File.read(slot.MzHeader.data(), static_cast<std::uint16_t>(slot.MzHeader.size()));
    const ExeKind kind =
        HasDosSignature(slot.MzHeader) ? ClassifyDosExe(con, files, settings, k) : NormalFile;
    CheckKind(con, files, k, kind);
    files.CommonKind = kind;
    if (kind == DosExe) slot.File.HeaderOffset = 0;
    FileMessage(con, files, k, KindReports[kind]);
    VerboseBullet(con, RuleLine());
  }
}

}  // namespace corvelan
