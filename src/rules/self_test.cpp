/*
 * Loads each written rule text with its format's engine, then runs the loaded checks over the
 * inputs each unit was made from. Loading is finished for all files first, so a refused text ends
 * the run before an input is matched. Matching goes unit by unit, slot by slot, engine by engine,
 * and stops at the first check that gives a reason.
 */
#include "rules/self_test.h"

#include <memory>

#include "rules/yara_format.h"

namespace corvelan {

SelfTestOutcome SelfTest(FileState& files, const std::vector<WrittenRules>& written,
                         const std::vector<RuleUnit>& units, const std::string& umbrella,
                         const std::vector<std::vector<std::uint8_t>>& inputs, RuleEngines& engines,
                         std::vector<SelfTestVerdict>& verdicts) {
  SelfTestOutcome outcome;
  std::vector<std::unique_ptr<RuleCheck>> checks;
  RuleCheck* yara = nullptr;
  for (std::size_t f = 0; f < written.size(); ++f) {
    const RuleFormat& format = *written[f].Format;
    const std::string missing = format.engineMissing();
    // Asked before the failure test below, so the lines of engines that cannot run are gathered
    // even from files behind a refused one.
    if (!missing.empty()) {
      if (f == 0) {
        outcome.FirstMissing = missing;
      } else {
        outcome.OthersMissing.push_back(missing);
      }
      continue;
    }
    // A file its engine refuses fails the self-test before any is loaded behind it.
    if (!outcome.Failure.empty()) continue;
    std::unique_ptr<RuleCheck> check = format.load(written[f].Text, engines, outcome.Failure);
    if (!outcome.Failure.empty()) outcome.Engine = format.name();
    if (check == nullptr) continue;
    if (&format == &YaraFormat()) yara = check.get();
    // Grows in step with checks, so one index names a format and its loaded check.
    outcome.Checked.push_back(&format);
    checks.push_back(std::move(check));
  }
  if (!outcome.Failure.empty()) return outcome;
  std::vector<int> held;
  for (const RuleUnit& unit : units) {
    held.insert(held.end(), unit.Slots.begin(), unit.Slots.end());
    for (const int k : checks.empty() ? std::vector<int>{} : unit.Slots) {
      const FileSlot& slot = files.Slot(k);
      // The tokens begin behind the trimmed wildcards: a start of 400h with two trimmed gives
      // 402h.
      const std::int64_t start = std::int64_t{slot.StartPosition} + unit.Tokens.FrontTrim;
      const auto i = static_cast<std::size_t>(k - 1);
      // Held back until every loaded engine accepts the input; on a failure just the failing
      // verdict is added.
      std::vector<SelfTestVerdict> matched;
      for (std::size_t c = 0; c < checks.size(); ++c) {
        const InputCheck check = checks[c]->check(unit.Name, i, slot.File.Name, inputs[i], start);
        const std::string engine(outcome.Checked[c]->name());
        matched.push_back({engine, slot.File.Name, check.Reason.empty(), check.Offset});
        if (check.Reason.empty()) continue;
        verdicts.push_back(matched.back());
        // No scanner can find the start of such a file: not a fault of the rule.
        if (check.CutHeader) {
          outcome.CutHeader = slot.File.Name;
        } else {
          outcome.Engine = engine;
          outcome.Failure = check.Reason;
        }
        return outcome;
      }
      verdicts.insert(verdicts.end(), matched.begin(), matched.end());
    }
  }
  // Reached only when the checks of all units passed; a failure here goes into the outcome and
  // adds no verdict.
  if (yara != nullptr && !umbrella.empty()) {
    for (const int k : held) {
      const auto i = static_cast<std::size_t>(k - 1);
      outcome.Failure = yara->check(umbrella, i, files.Slot(k).File.Name, inputs[i], -1).Reason;
      if (!outcome.Failure.empty()) {
        outcome.Engine = YaraFormat().name();
        return outcome;
      }
    }
  }
  return outcome;
}

}  // namespace corvelan
