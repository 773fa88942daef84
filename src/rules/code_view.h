// How a family's files are read as code for the scanner rules: the x86 mode
// their kind and machine give, and the addresses each file's image spans, or
// why the rules stay at byte level.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "disasm/x86_decoder.h"
#include "exe/file_table.h"
#include "rules/instruction_signature.h"
#include "rules/start_recipe.h"

namespace corvelan {

// How a .NET program is entered: not at all by code of its own (entry point
// 0, as 64-bit ones are built), else through the loader's stub, the same in
// every .NET program.
enum class ClrEntry { None, Stub, NoEntryCode };

struct CodeView {
  std::optional<CpuMode> Mode;  // none: byte level
  std::string ByteLevelReason;  // why there is no mode
  // Per slot (index k - 1), the addresses its image spans.
  std::vector<AddressRange> Images;
  bool SmallAddresses = false;
  // The most telling of the files' .NET entries.
  ClrEntry Clr = ClrEntry::None;
};

CodeView ReadCodeView(FileState& files, const StartRecipe& recipe);

}  // namespace corvelan
