#include "rules/leave_one_out.h"

#include <algorithm>
#include <memory>

#include "engines/yara_engine.h"
#include "rules/signature.h"

namespace corvelan {

namespace {
template <typename T>
std::vector<T> AllBut(const std::vector<T>& items, std::size_t skip) {
  std::vector<T> rest;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != skip) rest.push_back(items[i]);
  }
  return rest;
}

// Each rule of the ruleset has a name of its own; the name the rule file
// gives does not change what a rule matches.
std::string WithoutName(std::size_t skip) { return "without_" + std::to_string(skip + 1); }

// The rule text made without file `skip`, or "" when too little is left of it.
std::string RuleWithout(FileState& files, std::size_t skip, StartRecipe recipe,
                        const RuleSource& source, const std::vector<FilePatches>& patches,
                        const FamilyInput& family) {
  std::vector<std::vector<std::uint8_t>> samples;
  std::vector<std::vector<std::uint8_t>> opcodes;
  for (int k = 1; k <= files.FileCount; ++k) {
    samples.push_back(files.Slot(k).WalkBytes);
    opcodes.push_back(files.Slot(k).MacroOpcodes);
  }
  // The guards of the macro steps are the opcodes the other files show.
  if (!recipe.Steps.empty()) recipe.Steps = MacroSteps(source.Macro, AllBut(opcodes, skip));
  const std::vector<std::vector<std::uint8_t>> rest = AllBut(samples, skip);
  FamilyInput without = family;
  without.Files = rest;
  without.FileTexts = false;  // only the rule's text is wanted here
  if (!without.View.Images.empty()) without.View.Images = AllBut(family.View.Images, skip);
  without.Patched = patches.empty() ? std::vector<bool>{} : AnyPatched(patches, skip);
  Signature signature = CutSignature(BuildFamilySignature(without).Tokens, YaraHexLimit);
  if (signature.fixedCount() < MinimumFixedBytes) return {};
  return YaraRuleText(WithoutName(skip), signature, recipe, source);
}

bool Matched(const YaraRules& rules, const std::vector<std::uint8_t>& data,
             const std::string& name) {
  const YaraScan scan = rules.scanBuffer(data.data(), data.size());
  return std::any_of(scan.Matches.begin(), scan.Matches.end(),
                     [&](const YaraMatch& match) { return match.Rule == name; });
}

std::unique_ptr<YaraRules> Compiled(const std::string& text) {
  std::string error;
  // A warning does not keep the rule from being written, nor from counting here.
  std::vector<std::string> warnings;
  return YaraRules::Compile(text, error, &warnings);
}
}  // namespace

LeaveOneOutResult LeaveOneOut(FileState& files, const StartRecipe& recipe, const RuleSource& source,
                              const std::vector<FilePatches>& patches, const FamilyInput& family,
                              const std::vector<std::vector<std::uint8_t>>& inputs) {
  std::vector<std::string> texts;
  std::string ruleset;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    texts.push_back(RuleWithout(files, i, recipe, source, patches, family));
    ruleset += texts.back();
  }
  const std::unique_ptr<YaraRules> all = Compiled(ruleset);
  LeaveOneOutResult result{.Files = files.FileCount,
                           .Weak = files.FileCount < SoundLeaveOneOutFiles};
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    bool matched = false;
    if (!texts[i].empty() && all != nullptr) {
      matched = Matched(*all, inputs[i], WithoutName(i));
    } else if (!texts[i].empty()) {
      // One rule the compiler refuses fails the ruleset: each is tried alone.
      const std::unique_ptr<YaraRules> alone = Compiled(texts[i]);
      matched = alone != nullptr && Matched(*alone, inputs[i], WithoutName(i));
    }
    if (matched) {
      ++result.Matched;
    } else {
      result.Missed.push_back(files.Slot(static_cast<int>(i + 1)).File.Name);
    }
  }
  return result;
}

}  // namespace corvelan
