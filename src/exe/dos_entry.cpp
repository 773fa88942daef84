#include "exe/dos_entry.h"

#include <cstdint>

#include "app/run.h"
#include "exe/little_endian.h"
#include "support/console.h"
#include "support/text.h"

namespace corvelan {

namespace {
constexpr std::size_t HeaderParagraphsField = 0x08;
constexpr std::size_t InitialIpField = 0x14;
constexpr std::size_t InitialCsField = 0x16;
constexpr std::uint32_t ParagraphSize = 16;
constexpr std::uint32_t OneMegabyte = 0x100000;
constexpr std::int64_t LargestIp = 0xFFFF;
constexpr std::string_view EquivalentSign = " \xF0 ";

std::uint16_t Word(const MzHeaderBytes& header, std::size_t offset) {
  return ReadWord(header.data() + offset);
}

void SetIp(MzHeaderBytes& header, std::uint16_t ip) {
  header[InitialIpField] = static_cast<std::uint8_t>(ip);
  header[InitialIpField + 1] = static_cast<std::uint8_t>(ip >> 8);
}

std::int32_t AdjustComStart(Run& run, int slot) {
  TCVLFile& file = run.Slot(slot).File;
  if (run.IpValue > file.Size) {
    FatalError(run,
               "The new IP of " + DecText(run.IpValue) + " exceeds the filesize of " + file.Name);
  }
  FileMessage(run, run, slot, "Start IP = " + file.positionText(run.IpValue));
  return run.IpValue;
}

std::uint16_t NewDosIp(Run& run, int slot) {
  const FileSlot& s = run.Slot(slot);
  if (run.Flag(OptSETIP)) {
    FileMessage(run, run, slot, "setting IP to " + DecText(run.IpValue));
    return static_cast<std::uint16_t>(run.IpValue);
  }
  // 64 bits, so that no /ADDIP value can overflow the sum.
  const std::int64_t sum = std::int64_t{Word(s.MzHeader, InitialIpField)} + run.IpValue;
  if (sum > LargestIp) {
    FatalError(run, "The new IP of " + s.File.Name + " exceeds the maximum of 65535.");
  }
  if (sum < 0) FatalError(run, "The new IP of " + s.File.Name + " exceeds the minimum of 0.");
  FileMessage(run, run, slot, "adding " + DecText(run.IpValue) + " to IP");
  return static_cast<std::uint16_t>(sum);
}
}  // namespace

std::uint32_t DosHeaderBytes(const MzHeaderBytes& header) {
  return std::uint32_t{Word(header, HeaderParagraphsField)} * ParagraphSize;
}

std::int32_t DosEntryOffset(const MzHeaderBytes& header) {
  // At most FFFF0h + FFFF0h + FFFFh, so 32 bits never overflow.
  std::uint32_t offset = std::uint32_t{Word(header, InitialCsField)} * ParagraphSize +
                         DosHeaderBytes(header) + Word(header, InitialIpField);
  // Real-mode addresses wrap at one megabyte, which lets CS stand for a
  // negative segment (FFF0h is -10h paragraphs).
  if (offset >= OneMegabyte) offset -= OneMegabyte;
  return static_cast<std::int32_t>(offset);
}

std::int32_t DosEntryPoint(Run& run, int slot) {
  const FileSlot& s = run.Slot(slot);
  const std::int32_t position = DosEntryOffset(s.MzHeader);
  FileMessage(run, run, slot,
              "original CS:IP = " +
                  SegOfsText(Word(s.MzHeader, InitialCsField), Word(s.MzHeader, InitialIpField)) +
                  std::string(EquivalentSign) + s.File.positionText(position));
  return position;
}

std::int32_t AdjustIp(Run& run, int slot, std::int32_t position) {
  if (!run.Flag(OptSETIP) && !run.Flag(OptADDIP)) return position;
  if (run.CommonKind == NormalFile) return AdjustComStart(run, slot);
  if (run.CommonKind != DosExe) {
    FatalError(
        run, "Cannot change the IP for " + run.Slot(slot).File.Name + ". It's no COM or DOS EXE.");
  }
  MzHeaderBytes header = run.Slot(slot).MzHeader;
  SetIp(header, NewDosIp(run, slot));
  const std::int32_t start = DosEntryOffset(header);
  FileMessage(run, run, slot, "starting at " + run.Slot(slot).File.positionText(start));
  return start;
}

}  // namespace corvelan
