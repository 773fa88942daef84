#include "exe/dos_entry.h"

#include <cstdint>

#include "exe/image_layout.h"
#include "exe/little_endian.h"
#include "support/console.h"
#include "support/text.h"

namespace corvelan {

namespace {
constexpr std::uint32_t OneMegabyte = 0x100000;
constexpr std::int64_t LargestIp = 0xFFFF;
constexpr std::string_view EquivalentSign = " \xF0 ";

std::uint16_t Word(const MzHeaderBytes& header, std::size_t offset) {
  return ReadWord(header.data() + offset);
}

void SetIp(MzHeaderBytes& header, std::uint16_t ip) {
  header[mz::InitialIpField] = static_cast<std::uint8_t>(ip);
  header[mz::InitialIpField + 1] = static_cast<std::uint8_t>(ip >> 8);
}

std::int32_t AdjustComStart(ConsoleState& con, FileState& files, const Settings& settings,
                            int slot) {
  TCVLFile& file = files.Slot(slot).File;
  if (settings.IpValue > file.Size) {
    FatalError(con, "The new IP of " + DecText(settings.IpValue) + " exceeds the filesize of " +
                        file.Name);
  }
  FileMessage(con, files, slot, "Start IP = " + file.positionText(settings.IpValue));
  return settings.IpValue;
}

std::uint16_t NewDosIp(ConsoleState& con, FileState& files, const Settings& settings, int slot) {
  const FileSlot& s = files.Slot(slot);
  if (settings.Flag(OptSETIP)) {
    FileMessage(con, files, slot, "setting IP to " + DecText(settings.IpValue));
    return static_cast<std::uint16_t>(settings.IpValue);
  }
  // 64 bits, so that no /ADDIP value can overflow the sum.
  const std::int64_t sum = std::int64_t{Word(s.MzHeader, mz::InitialIpField)} + settings.IpValue;
  if (sum > LargestIp) {
    FatalError(con, "The new IP of " + s.File.Name + " exceeds the maximum of 65535.");
  }
  if (sum < 0) FatalError(con, "The new IP of " + s.File.Name + " exceeds the minimum of 0.");
  FileMessage(con, files, slot, "adding " + DecText(settings.IpValue) + " to IP");
  return static_cast<std::uint16_t>(sum);
}
}  // namespace

std::uint32_t DosHeaderBytes(const MzHeaderBytes& header) {
  return std::uint32_t{Word(header, mz::HeaderParagraphsField)} * ParagraphSize;
}

std::int32_t DosEntryOffset(const MzHeaderBytes& header) {
  // At most FFFF0h + FFFF0h + FFFFh, so 32 bits never overflow.
  std::uint32_t offset = std::uint32_t{Word(header, mz::InitialCsField)} * ParagraphSize +
                         DosHeaderBytes(header) + Word(header, mz::InitialIpField);
  // Real-mode addresses wrap at one megabyte, which lets CS stand for a
  // negative segment (FFF0h is -10h paragraphs).
  if (offset >= OneMegabyte) offset -= OneMegabyte;
  return static_cast<std::int32_t>(offset);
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

std::int32_t AdjustIp(ConsoleState& con, FileState& files, const Settings& settings, int slot,
                      std::int32_t position) {
  if (!settings.Flag(OptSETIP) && !settings.Flag(OptADDIP)) return position;
  if (files.CommonKind == NormalFile) return AdjustComStart(con, files, settings, slot);
  if (files.CommonKind != DosExe) {
    FatalError(con, "Cannot change the IP for " + files.Slot(slot).File.Name +
                        ". It's no COM or DOS EXE.");
  }
  MzHeaderBytes header = files.Slot(slot).MzHeader;
  SetIp(header, NewDosIp(con, files, settings, slot));
  const std::int32_t start = DosEntryOffset(header);
  FileMessage(con, files, slot, "starting at " + files.Slot(slot).File.positionText(start));
  return start;
}

}  // namespace corvelan
