/*
 * Finds the file position where a DOS program starts and applies the user's change of IP to it.
 * DosEntryPoint reports the position the header gives; AdjustIp replaces a position when an IP
 * option is set. The arithmetic sits in AdjustedStart, which returns a failure code and prints
 * nothing, while AdjustIp turns that code into a message. The header in the file table is never
 * altered.
 */
#include "exe/dos_entry.h"

#include <cstdint>

#include "exe/entry_steps.h"
#include "exe/image_layout.h"
#include "exe/little_endian.h"
#include "exe/walk_domain.h"
#include "support/console.h"
#include "support/text.h"

namespace corvelan {

namespace {
constexpr std::int64_t LargestIp = 0xFFFF;
// F0h is a single byte, the three-bar sign of code page 437, not UTF-8.
constexpr std::string_view EquivalentSign = " \xF0 ";

std::uint16_t Word(const MzHeaderBytes& header, std::size_t offset) {
  return ReadWord(header.data() + offset);
}

// Low byte first, as Word reads it back: 1234h is stored as 34h, 12h.
void SetIp(MzHeaderBytes& header, std::uint16_t ip) {
  header[mz::InitialIpField] = static_cast<std::uint8_t>(ip);
  header[mz::InitialIpField + 1] = static_cast<std::uint8_t>(ip >> 8);
}
}  // namespace

std::uint32_t DosHeaderBytes(const MzHeaderBytes& header) {
  return std::uint32_t{Word(header, mz::HeaderParagraphsField)} * ParagraphSize;
}

// The bound below is FFFF0h for the header, FFFF0h for CS and FFFFh for IP.
std::int32_t DosEntryOffset(const MzHeaderBytes& header) {
  WalkDomain d;
  d.window(0, header);
  // At most 20FFDFh, so 32 bits hold it.
  return static_cast<std::int32_t>(DosEntryStep(d, d.U16(mz::InitialIpField)));
}

std::int32_t DosEntryPoint(ConsoleState& con, FileState& files, int slot) {
  const FileSlot& s = files.Slot(slot);
  const std::int32_t position = DosEntryOffset(s.MzHeader);
  FileMessage(
      con, files, slot,
      "original CS:IP = " +
          SegOfsText(Word(s.MzHeader, mz::InitialCsField), Word(s.MzHeader, mz::InitialIpField)) +
          std::string(EquivalentSign) + s.File.positionText(position));
  return position;
}

IpAdjustment AdjustedStart(ExeKind kind, const MzHeaderBytes& header, std::int32_t fileSize,
                           const Settings& settings) {
  // In a COM file the value is itself the file position, whichever of the two options gave it; the
  // header is not read.
  if (kind == NormalFile) {
    if (settings.IpValue > fileSize) return {0, IpFailure::BeyondComFile};
    return {settings.IpValue, IpFailure::None};
  }
  if (kind != DosExe) return {0, IpFailure::NotComOrDosExe};
  std::uint16_t ip = static_cast<std::uint16_t>(settings.IpValue);
  if (!settings.Flag(OptSETIP)) {
    // 64 bits, so that no /ADDIP value can overflow the sum.
    const std::int64_t sum = std::int64_t{Word(header, mz::InitialIpField)} + settings.IpValue;
    // IP FFF0h plus 20 is 65540 and fails here; IP 100h plus -300 is -44 and fails in the next
    // test. Neither wraps round within the segment.
    if (sum > LargestIp) return {0, IpFailure::AboveMaximum};
    if (sum < 0) return {0, IpFailure::BelowMinimum};
    ip = static_cast<std::uint16_t>(sum);
  }
  // Changing IP in a copy lets DosEntryOffset do the sum again with the same header size and CS,
  // so both positions follow one rule.
  MzHeaderBytes moved = header;
  SetIp(moved, ip);
  return {DosEntryOffset(moved), IpFailure::None};
}

std::int32_t AdjustIp(ConsoleState& con, FileState& files, const Settings& settings, int slot,
                      std::int32_t position) {
  if (!settings.Flag(OptSETIP) && !settings.Flag(OptADDIP)) return position;
  const FileSlot& s = files.Slot(slot);
  const IpAdjustment adjusted = AdjustedStart(files.CommonKind, s.MzHeader, s.File.Size, settings);
  const std::string& name = s.File.Name;
  // The failing cases have no break and rely on FatalError not returning; otherwise they would run
  // on into the next message.
  switch (adjusted.Failure) {
    case IpFailure::BeyondComFile:
      FatalError(con,
                 "The new IP of " + DecText(settings.IpValue) + " exceeds the filesize of " + name);
    case IpFailure::NotComOrDosExe:
      FatalError(con, "Cannot change the IP for " + name + ". It's no COM or DOS EXE.");
    case IpFailure::AboveMaximum:
      FatalError(con, "The new IP of " + name + " exceeds the maximum of 65535.");
    case IpFailure::BelowMinimum:
      FatalError(con, "The new IP of " + name + " exceeds the minimum of 0.");
    case IpFailure::None:
      break;
  }
  if (files.CommonKind == NormalFile) {
    FileMessage(con, files, slot, "Start IP = " + s.File.positionText(adjusted.Start));
    return adjusted.Start;
  }
  // OptSETIP wins when both options are set, matching the choice AdjustedStart makes.
  if (settings.Flag(OptSETIP)) {
    FileMessage(con, files, slot, "setting IP to " + DecText(settings.IpValue));
  } else {
    FileMessage(con, files, slot, "adding " + DecText(settings.IpValue) + " to IP");
  }
  FileMessage(con, files, slot, "starting at " + s.File.positionText(adjusted.Start));
  return adjusted.Start;
}

}  // namespace corvelan
