// How the start positions of a family were found (the kind's entry point,
// /GOTO or /END, the IP options and the macro steps), as the rule writers
// need it to anchor a signature where the walk began.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "exe/file_table.h"

namespace corvelan {

enum class StartBase { Entry, Goto, End };
enum class IpChange { None, Set, Add };

struct MacroStep {
  char Letter = 0;        // a command letter (c f j k m r); 0 for a skip
  std::int64_t Skip = 0;  // bytes a skip moves on
  // The distinct opcodes the files hold where the command was followed.
  std::vector<std::uint8_t> Opcodes;
};

struct StartRecipe {
  ExeKind Kind = NormalFile;
  StartBase Base = StartBase::Entry;
  std::int32_t BaseValue = 0;  // /GOTO offset, or /END distance before the end
  // /NONE: a DOS EXE with a new-header offset inside the file ends in front
  // of that header, which moves where /END counts from.
  bool EndsAtNewHeader = false;
  IpChange Ip = IpChange::None;
  std::int32_t IpValue = 0;
  std::vector<MacroStep> Steps;

  // The start is where the loader enters a PE file, with nothing added.
  bool atPeEntry() const {
    return Kind == PortableExe && Base == StartBase::Entry && Steps.empty();
  }
};

// The steps of a macro the evaluator has carried out: numbers (at most ten
// digits each) and underscores as skips, adjacent skips taken together, and
// each command letter with the opcodes `opcodes[f][i]` that file f held at
// its i-th command.
std::vector<MacroStep> MacroSteps(std::string_view macro,
                                  const std::vector<std::vector<std::uint8_t>>& opcodes);

}  // namespace corvelan
