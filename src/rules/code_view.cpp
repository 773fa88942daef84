#include "rules/code_view.h"

#include <algorithm>

#include "exe/code_machine.h"
#include "exe/dos_entry.h"
#include "exe/image_layout.h"
#include "exe/little_endian.h"

namespace corvelan {

namespace {
// Fields of the PE header, from its signature.
constexpr std::size_t Pe32ImageBaseField = pe::OptionalHeaderStart + 0x1C;
constexpr std::size_t Pe32PlusImageBaseField = pe::OptionalHeaderStart + 0x18;
constexpr std::size_t SizeOfImageField = pe::OptionalHeaderStart + 0x38;
constexpr std::uint32_t ClrDirectory = 14;
// Where a COM image is loaded in its segment.
constexpr std::uint64_t ComOrigin = 0x100;

struct FileCode {
  std::optional<CpuMode> Mode;
  std::string Machine{};  // what the file is, when not x86
  AddressRange Image{};
  ClrEntry Clr = ClrEntry::None;
};

// Whether the PE is a .NET program, and if so whether it has entry code:
// the CLR directory (number 14) holds an address.
ClrEntry ClrOf(TCVLFile& file, std::size_t countField) {
  const NewHeaderBytes& header = file.NewHeader;
  if (ReadDword(&header[countField]) <= ClrDirectory) return ClrEntry::None;
  const std::size_t clr = countField + 4 + ClrDirectory * pe::DirectoryEntrySize;
  std::uint8_t address[4] = {};
  if (clr + sizeof address <= header.size()) {
    std::copy_n(&header[clr], sizeof address, address);
  } else if (file.readInside(file.HeaderOffset + static_cast<std::int32_t>(clr), address,
                             sizeof address) != sizeof address) {
    return ClrEntry::None;
  }
  if (ReadDword(address) == 0) return ClrEntry::None;
  return ReadDword(&header[pe::EntryRvaField]) == 0 ? ClrEntry::NoEntryCode : ClrEntry::Stub;
}

std::optional<CpuMode> ModeOf(CodeMachine machine) {
  switch (machine) {
    case CodeMachine::X86_16:
      return CpuMode::Real16;
    case CodeMachine::X86_32:
      return CpuMode::Protected32;
    case CodeMachine::X86_64:
      return CpuMode::Long64;
    case CodeMachine::Other:
      break;
  }
  return std::nullopt;
}

FileCode PeCode(FileSlot& slot) {
  const NewHeaderBytes& header = slot.File.NewHeader;
  const FileMachine machine = MachineOf(slot, PortableExe);
  FileCode code{.Mode = ModeOf(machine.Code)};
  if (machine.Code == CodeMachine::X86_32) {
    const std::uint64_t base = ReadDword(&header[Pe32ImageBaseField]);
    code.Image = {base, base + ReadDword(&header[SizeOfImageField])};
    code.Clr = ClrOf(slot.File, pe::Pe32DirectoryCountField);
  } else if (machine.Code == CodeMachine::X86_64) {
    const std::uint64_t base = ReadDword(&header[Pe32PlusImageBaseField]) |
                               std::uint64_t{ReadDword(&header[Pe32PlusImageBaseField + 4])} << 32;
    code.Image = {base, base + ReadDword(&header[SizeOfImageField])};
    // The header read ends just in front of this form's CLR directory: four bytes more.
    code.Clr = ClrOf(slot.File, pe::Pe32PlusDirectoryCountField);
  } else {
    code.Machine = MachineName(machine);
  }
  return code;
}

FileCode DosCode(const FileSlot& slot, ExeKind kind) {
  const auto size = static_cast<std::uint64_t>(std::max(slot.File.Size, 0));
  const std::optional<CpuMode> mode = ModeOf(MachineOf(slot, kind).Code);
  if (kind == NormalFile) return {.Mode = mode, .Image = {ComOrigin, ComOrigin + size}};
  // Offsets in an EXE count from its load image, behind the header.
  const std::uint64_t header = DosHeaderBytes(slot.MzHeader);
  return {.Mode = mode, .Image = {0, size > header ? size - header : 0}};
}
}  // namespace

CodeView ReadCodeView(FileState& files, const StartRecipe& recipe) {
  std::vector<int> slots;
  for (int k = 1; k <= files.FileCount; ++k) slots.push_back(k);
  return ReadCodeView(files, recipe, slots);
}

CodeView ReadCodeView(FileState& files, const StartRecipe& recipe, const std::vector<int>& slots) {
  CodeView view;
  if (!DecoderAvailable()) {
    view.ByteLevelReason = "this build has no x86 decoder";
    return view;
  }
  if (recipe.Kind == LinearExe && recipe.Base == StartBase::Entry) {
    view.ByteLevelReason =
        "an LE/LX file is read as 32-bit code only from a start /GOTO or /END gives";
    return view;
  }
  if (slots.empty()) {
    view.ByteLevelReason = "there are no files";
    return view;
  }
  std::vector<FileCode> codes;
  for (const int k : slots) {
    FileSlot& slot = files.Slot(k);
    switch (recipe.Kind) {
      case PortableExe:
        codes.push_back(PeCode(slot));
        break;
      case LinearExe:
      case NewExe:
        codes.push_back({.Mode = ModeOf(MachineOf(slot, recipe.Kind).Code)});
        break;
      case NormalFile:
      case DosExe:
        codes.push_back(DosCode(slot, recipe.Kind));
        break;
    }
  }
  // Two x86 modes make the files mixed even where another processor's file
  // already makes them byte level: bytes alike are not code alike.
  const auto x86 = std::find_if(codes.begin(), codes.end(),
                                [](const FileCode& code) { return code.Mode.has_value(); });
  view.MixedModes = std::any_of(
      x86, codes.end(), [&](const FileCode& code) { return code.Mode && code.Mode != x86->Mode; });
  for (const FileCode& code : codes) {
    if (!code.Mode) {
      view.ByteLevelReason = "the code is not x86 (" + code.Machine + ")";
      return view;
    }
    if (code.Mode != codes.front().Mode) {
      view.ByteLevelReason = "the files hold code of different x86 modes";
      return view;
    }
    view.Images.push_back(code.Image);
    // What a .NET program's entry holds matters only to a rule that starts there.
    if (recipe.atPeEntry() && recipe.Ip == IpChange::None) view.Clr = std::max(view.Clr, code.Clr);
  }
  view.Mode = codes.front().Mode;
  view.SmallAddresses = recipe.Kind == NormalFile || recipe.Kind == DosExe;
  return view;
}

}  // namespace corvelan
