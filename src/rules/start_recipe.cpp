/*
 * Splits macro text into skips and commands, pairing each command with the opcodes the files held
 * there.
 */
#include "rules/start_recipe.h"

#include <algorithm>

#include "position/macro_text.h"

namespace corvelan {

std::vector<MacroStep> MacroSteps(std::string_view macro,
                                  const std::vector<std::vector<std::uint8_t>>& opcodes) {
  std::vector<MacroStep> steps;
  std::size_t command = 0;
  for (const MacroWord& word : MacroWords(macro)) {
    if (word.Letter == 0) {
      // Skips in a row add up: 5 and 3 give one step with Skip 8.
      if (steps.empty() || steps.back().Letter != 0) steps.push_back({});
      steps.back().Skip += word.Count;
      continue;
    }
    MacroStep step{word.Letter, 0, {}};
    for (const std::vector<std::uint8_t>& file : opcodes) {
      // A file with fewer opcodes adds none.
      if (command < file.size()) step.Opcodes.push_back(file[command]);
    }
    // Sorted first, since unique drops only equal neighbours.
    std::sort(step.Opcodes.begin(), step.Opcodes.end());
    step.Opcodes.erase(std::unique(step.Opcodes.begin(), step.Opcodes.end()), step.Opcodes.end());
    steps.push_back(std::move(step));
    // Skips do not advance this index.
    ++command;
  }
  return steps;
}

}  // namespace corvelan
