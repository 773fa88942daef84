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

struct CodeView {
  std::optional<CpuMode> Mode;  // none: byte level
  std::string ByteLevelReason;  // why there is no mode
  // Per slot (index k - 1), the addresses its image spans.
  std::vector<AddressRange> Images;
  bool SmallAddresses = false;
  // Some file is a .NET program: its entry is the loader's stub.
  bool ClrHeader = false;
};

CodeView ReadCodeView(FileState& files, const StartRecipe& recipe);

}  // namespace corvelan
