#include "rules/leave_one_out.h"

#include <algorithm>
#include <memory>

#include "rules/signature.h"

namespace corvelan {

namespace {
template <typename T>
std::vector<T> AllBut(const std::vector<T>& items, const std::vector<bool>& out) {
  std::vector<T> rest;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i >= out.size() || !out[i]) rest.push_back(items[i]);
  }
  return rest;
}

// Each rule of a ruleset has a name of its own; the name the rule file gives
// does not change what a rule matches. A ruleset whose names clash does not
// compile, and each part is then compiled on its own.
std::string WithoutName(std::size_t skip) { return "without_file_" + std::to_string(skip + 1); }

// The rule text made without file `skip` (an index into `slots`), or "" when
// too little is left of it. Copies of the file go with it: a copy left in
// would match it for the rule, saying nothing of the next sample.
std::string RuleWithout(FileState& files, const std::vector<int>& slots, std::size_t skip,
                        StartRecipe recipe, const RuleSource& source,
                        const std::vector<FilePatches>& patches, const FamilyInput& family) {
  const std::vector<std::vector<std::uint8_t>> samples(family.Files.begin(), family.Files.end());
  // Files of one family often share the bytes from their start: copies are
  // told by the digests of the whole files.
  const auto digest = [&](std::size_t i) {
    return i < source.Files.size() ? source.Files[i].Sha256 : std::string();
  };
  std::vector<bool> out;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    out.push_back(i == skip || (!digest(skip).empty() && digest(i) == digest(skip)));
  }
  std::vector<std::vector<std::uint8_t>> opcodes;
  for (const int k : slots) opcodes.push_back(files.Slot(k).MacroOpcodes);
  // The guards of the macro steps are the opcodes the other files show.
  if (!recipe.Steps.empty()) recipe.Steps = MacroSteps(source.Macro, AllBut(opcodes, out));
  const std::vector<std::vector<std::uint8_t>> rest = AllBut(samples, out);
  if (rest.empty()) return {};
  FamilyInput without = family;
  without.Files = rest;
  without.FileTexts = false;  // only the rule's text is wanted here
  if (!without.View.Images.empty()) without.View.Images = AllBut(family.View.Images, out);
  if (!without.Decoded.empty()) without.Decoded = AllBut(family.Decoded, out);
  without.Patched = patches.empty() ? std::vector<bool>{} : AnyPatched(AllBut(patches, out));
  Signature signature = CutSignature(BuildFamilySignature(without).Tokens, YaraHexLimit);
  if (signature.fixedCount() < MinimumFixedBytes) return {};
  return YaraRuleText(WithoutName(skip), signature, recipe, source);
}

bool Matched(const YaraScan& scan, const std::string& name) {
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

std::vector<std::string> LeaveOneOutRules(FileState& files, const std::vector<int>& slots,
                                          const StartRecipe& recipe, const RuleSource& source,
                                          const std::vector<FilePatches>& patches,
                                          const FamilyInput& family) {
  std::vector<std::string> rules;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    rules.push_back(RuleWithout(files, slots, i, recipe, source, patches, family));
  }
  return rules;
}

LeaveOneOutResult LeaveOneOutVerdict(FileState& files, const std::vector<int>& slots,
                                     const std::vector<std::string>& rules,
                                     const std::vector<YaraScan>& scans) {
  const int count = static_cast<int>(slots.size());
  LeaveOneOutResult result{.Files = count, .Weak = count < SoundLeaveOneOutFiles};
  for (std::size_t i = 0; i < rules.size() && i < slots.size(); ++i) {
    if (!rules[i].empty() && i < scans.size() && Matched(scans[i], WithoutName(i))) {
      ++result.Matched;
    } else {
      result.Missed.push_back(files.Slot(slots[i]).File.Name);
    }
  }
  return result;
}

LeaveOneOutResult LeaveOneOut(FileState& files, const std::vector<int>& slots,
                              const std::vector<std::string>& rules,
                              const std::vector<std::vector<std::uint8_t>>& inputs) {
  std::string ruleset;
  for (const std::string& rule : rules) ruleset += rule;
  const std::unique_ptr<YaraRules> all = Compiled(ruleset);
  std::vector<YaraScan> scans;
  for (std::size_t i = 0; i < rules.size() && i < slots.size(); ++i) {
    const std::unique_ptr<YaraRules> alone =
        all != nullptr || rules[i].empty() ? nullptr : Compiled(rules[i]);
    // One rule the compiler refuses fails the ruleset: each is tried alone.
    const YaraRules* compiled = all != nullptr ? all.get() : alone.get();
    const std::vector<std::uint8_t>& input = inputs[static_cast<std::size_t>(slots[i] - 1)];
    scans.push_back(compiled == nullptr ? YaraScan{}
                                        : compiled->scanBuffer(input.data(), input.size()));
  }
  return LeaveOneOutVerdict(files, slots, rules, scans);
}

LeaveOneOutResult UnitLeaveOneOut(FileState& files, const RuleJob& job, const RuleUnit& unit,
                                  const std::string& text,
                                  const std::vector<std::vector<std::uint8_t>>& inputs,
                                  CompiledYara& last) {
  if (last.Text == text && !last.Extra.empty()) {
    std::vector<YaraScan> scans;
    for (const int k : unit.Slots) {
      const auto i = static_cast<std::size_t>(k - 1);
      scans.push_back(ScanInput(last, i, inputs[i]));
    }
    return LeaveOneOutVerdict(files, unit.Slots, last.Extra, scans);
  }
  last = CompiledYara{};
  return LeaveOneOut(files, unit.Slots,
                     LeaveOneOutRules(files, unit.Slots, unit.Recipe, unit.Source, unit.Patches,
                                      FamilyOf(files, job, unit)),
                     inputs);
}

}  // namespace corvelan
