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
  // Per file read, in their order, the addresses its image spans.
  std::vector<AddressRange> Images;
  bool SmallAddresses = false;
  // The most telling of the files' .NET entries.
  ClrEntry Clr = ClrEntry::None;
  // The files hold x86 code of different modes: bytes alike mean different things.
  bool MixedModes = false;
};

CodeView ReadCodeView(FileState& files, const StartRecipe& recipe);

// The same for some of the slots alone, Images in their order: a group of
// the inputs may share a mode the whole set does not.
CodeView ReadCodeView(FileState& files, const StartRecipe& recipe, const std::vector<int>& slots);

}  // namespace corvelan
