#include "rules/start_recipe.h"

#include <algorithm>

#include "support/text.h"

namespace corvelan {

namespace {
constexpr std::size_t MaxNumberDigits = 10;
}  // namespace

std::vector<MacroStep> MacroSteps(std::string_view macro,
                                  const std::vector<std::vector<std::uint8_t>>& opcodes) {
  std::vector<MacroStep> steps;
  std::size_t command = 0;
  for (std::size_t i = 0; i < macro.size(); ++i) {
    const char c = macro[i];
    if (c == '_') continue;
    if (IsDigit(c)) {
      std::size_t end = i;
      while (end < macro.size() && end - i < MaxNumberDigits && IsDigit(macro[end])) ++end;
      const std::int64_t count = TextToNumber(macro.substr(i, end - i));
      if (steps.empty() || steps.back().Letter != 0) steps.push_back({});
      steps.back().Skip += count;
      i = end - 1;
      continue;
    }
    MacroStep step{c, 0, {}};
    for (const std::vector<std::uint8_t>& file : opcodes) {
      if (command < file.size()) step.Opcodes.push_back(file[command]);
    }
    std::sort(step.Opcodes.begin(), step.Opcodes.end());
    step.Opcodes.erase(std::unique(step.Opcodes.begin(), step.Opcodes.end()), step.Opcodes.end());
    steps.push_back(std::move(step));
    ++command;
  }
  return steps;
}

}  // namespace corvelan
