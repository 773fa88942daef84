#include "rules/leave_one_out.h"

#include <algorithm>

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

// The rule text made without file `skip`, or "" when too little is left of it.
std::string RuleWithout(FileState& files, std::size_t skip, const std::string& name,
                        StartRecipe recipe, const RuleSource& source,
                        const std::vector<FilePatches>& patches, const FamilyInput& family) {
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
  return YaraRuleText(name, signature, recipe, source);
}

bool Matches(const std::string& text, const std::string& name, TCVLFile& file) {
  std::string error;
  // A warning does not keep the rule from being written, nor from counting here.
  std::vector<std::string> warnings;
  const auto rules = YaraRules::Compile(text, error, &warnings);
  if (rules == nullptr) return false;
  std::vector<std::uint8_t> data(static_cast<std::size_t>(std::max(file.Size, 0)));
  if (file.readUnchecked(0, data.data(), data.size()) != data.size()) return false;
  const YaraScan scan = rules->scanBuffer(data.data(), data.size());
  return std::any_of(scan.Matches.begin(), scan.Matches.end(),
                     [&](const YaraMatch& match) { return match.Rule == name; });
}
}  // namespace

LeaveOneOutResult LeaveOneOut(FileState& files, const std::string& name, const StartRecipe& recipe,
                              const RuleSource& source, const std::vector<FilePatches>& patches,
                              const FamilyInput& family) {
  LeaveOneOutResult result;
  for (int k = 1; k <= files.FileCount; ++k) {
    const std::string text =
        RuleWithout(files, static_cast<std::size_t>(k - 1), name, recipe, source, patches, family);
    TCVLFile& file = files.Slot(k).File;
    if (!text.empty() && Matches(text, name, file)) {
      ++result.Matched;
    } else {
      result.Missed.push_back(file.Name);
    }
  }
  return result;
}

}  // namespace corvelan
