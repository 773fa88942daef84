#include "fuzz/rules_target.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "app/long_options.h"
#include "engines/clamav_engine.h"
#include "engines/yara_engine.h"
#include "exe/little_endian.h"
#include "fuzz/input_sections.h"
#include "rules/clamav_limits.h"
#include "rules/rule_name.h"
#include "rules/rule_text.h"
#include "rules/signature.h"
#include "rules/start_recipe.h"

namespace corvelan::fuzz {

namespace {
// kind, start base and IP change; then the base or IP value; then the start
// position every file is said to have.
constexpr std::size_t ControlSize = 7;
constexpr std::size_t MaxFiles = 10;
constexpr std::uint8_t NopOpcode = 0x90;
// A run refuses a macro of other characters before any rule is written.
constexpr std::string_view MacroAlphabet = "cfjkmr_0123456789";

std::size_t CommandCount(std::string_view macro) {
  return static_cast<std::size_t>(std::count_if(macro.begin(), macro.end(), [](char c) {
    return std::string_view("cfjkmr").find(c) != std::string_view::npos;
  }));
}

// A run adds a second string where the signature's straight line ends in a
// jump: at the target of one more j, r or f, made of the files' second
// halves. `choice` picks none or the command.
void AddTarget(RuleSource& source, const std::vector<std::vector<std::uint8_t>>& files,
               const StartRecipe& recipe, std::size_t choice) {
  constexpr std::string_view Commands = " jrf";
  const char command = Commands[choice % Commands.size()];
  if (command == ' ') return;
  std::vector<std::vector<std::uint8_t>> halves;
  MacroStep step{command, 0, {}};
  for (const auto& file : files) {
    halves.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(file.size() / 2), file.end());
    const std::uint8_t opcode = file.empty() ? NopOpcode : file.back();
    if (std::find(step.Opcodes.begin(), step.Opcodes.end(), opcode) == step.Opcodes.end()) {
      step.Opcodes.push_back(opcode);
    }
  }
  StartRecipe target = recipe;
  target.Steps.push_back(std::move(step));
  if (MacroCommandCount(target) > YaraMacroCommandLimit) return;
  if (ObjectTableLookups(target) > YaraObjectTableLookupLimit) return;
  Signature tokens = BuildSignature({.Files = halves, .Form = WildcardForm::Nibbles});
  tokens = CutSignature(std::move(tokens), YaraHexLimit);
  if (tokens.fixedCount() < MinimumFixedBytes) return;
  source.Target =
      RuleSource::TargetString{std::move(tokens), std::move(target), source.Macro + command};
}
}  // namespace

std::string RulesViolation(const std::uint8_t* data, std::size_t size) {
  if (!YaraAvailable()) return "this build has no libyara to check the rules with";
  std::array<std::uint8_t, ControlSize> control{};
  std::copy(data, data + std::min(size, ControlSize), control.begin());
  const std::string_view rest(reinterpret_cast<const char*>(data) + std::min(size, ControlSize),
                              size - std::min(size, ControlSize));
  // Sections: the files' names one a line, the switches as given, the macro, the files.
  const std::vector<std::string> sections = Split(rest, SectionSeparator);
  const std::vector<std::string> names = Split(sections[0], "\n");
  const std::string options = sections.size() > 1 ? sections[1] : "";
  std::string macro = sections.size() > 2 ? sections[2] : "";
  for (char& c : macro) c = MacroAlphabet[static_cast<unsigned char>(c) % MacroAlphabet.size()];
  std::vector<std::vector<std::uint8_t>> files;
  for (std::size_t i = 3; i < sections.size() && files.size() < MaxFiles; ++i) {
    files.emplace_back(sections[i].begin(), sections[i].end());
  }
  if (files.empty()) return {};

  StartRecipe recipe;
  recipe.Kind = static_cast<ExeKind>(control[0] % 5);
  recipe.Base = static_cast<StartBase>((control[0] >> 3) % 3);
  recipe.Ip = static_cast<IpChange>((control[0] >> 5) % 3);
  recipe.BaseValue = static_cast<std::int16_t>(ReadWord(control.data() + 1));
  recipe.IpValue = recipe.BaseValue;
  // What each file held at each command: its own first bytes.
  std::vector<std::vector<std::uint8_t>> opcodes;
  for (const auto& file : files) {
    std::vector<std::uint8_t> held(CommandCount(macro), NopOpcode);
    std::copy_n(file.begin(), std::min(file.size(), held.size()), held.begin());
    opcodes.push_back(std::move(held));
  }
  recipe.Steps = MacroSteps(macro, opcodes);

  // A rule holds bytes read from the files, so every start lies at or after
  // a file's first byte: a negative IP leaves nothing to compare.
  const auto start = static_cast<std::int32_t>(ReadDword(control.data() + 3) & 0x7FFFFFFF);
  // Every text of the metadata as hostile as a file name; a warning's text
  // comes from the compiler, which quotes the rule's words.
  RuleSource source{.Files = {},
                    .Kind = macro,
                    .Author = options,
                    .Date = sections[0],
                    .Options = options,
                    .Macro = macro,
                    .Goodware = RuleSource::GoodwareCount{names.size(), files.size(), options},
                    .RelocatedWildcards = {},
                    .YaraWarnings = names,
                    // Both ways of reading a PE entry, by a bit no other field uses.
                    .Reading = sections[0].size() % 2 == 0 ? PeReading::Module : PeReading::Headers,
                    .ReadingNote = sections[0],
                    .Group = options,
                    .Target = {}};
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string named = i < names.size() ? names[i] : "";
    source.Files.push_back({named, start, named});
  }
  const std::string name = DefaultRuleName(names[0]);
  // The run writes no rule for such a macro.
  if (MacroCommandCount(recipe) > YaraMacroCommandLimit) return {};
  if (ObjectTableLookups(recipe) > YaraObjectTableLookupLimit) return {};

  Signature signature = BuildSignature({.Files = files, .Form = WildcardForm::Nibbles});
  if (signature.Tokens.size() > YaraHexLimit) {
    signature = CutSignature(std::move(signature), YaraHexLimit);
  }
  if (signature.fixedCount() < MinimumFixedBytes) return {};
  AddTarget(source, files, recipe, sections[0].size() / 2);
  const std::string yara = YaraRuleText(name, signature, recipe, source);
  // What the run took from its words and file names stays in the comments in front.
  const std::string head = "\nrule " + name + "\n{";
  const std::size_t rule = yara.find(head);
  if (yara.find('\0') != std::string::npos || rule == std::string::npos ||
      yara.find(head, rule + 1) != std::string::npos) {
    return "the YARA text is not one rule " + name + ":\n" + yara;
  }
  // In front of the rule: comments, and the pe module's import where the rule reads it.
  for (const std::string& line : Split(std::string_view(yara).substr(0, rule), "\n")) {
    if (!line.empty() && line.rfind("//", 0) != 0 && line != "import \"pe\"") {
      return "a comment line broke:\n" + yara;
    }
  }
  // Nothing of the texts reaches the condition.
  std::string condition = YaraCondition(recipe, signature.FrontTrim, "$sig", source.Reading);
  if (source.Target) {
    const RuleSource::TargetString& target = *source.Target;
    condition = "        (\n" + condition + "        ) and (\n" +
                YaraCondition(target.Recipe, target.Tokens.FrontTrim, "$target", source.Reading) +
                "        )\n";
  }
  condition = "    condition:\n" + condition + "}\n";
  if (!yara.ends_with(condition)) return "the condition is not the one intended:\n" + yara;
  std::string error;
  std::vector<std::string> warnings;
  if (YaraRules::Compile(yara, error, &warnings) == nullptr) {
    return "the YARA rule does not compile: " + error + "\n" + yara;
  }
  // What the writer keeps within the engine's limits loads in it.
  std::vector<ClamavFile> starts;
  for (const auto& file : files) starts.push_back(ClamavFileOf(file, start));
  const ClamavFit fit = FitClamavSignature(name, signature, recipe, starts);
  if (fit.Refusal.empty() && ClamavAvailable()) {
    const std::string line = ClamavRuleText(name, fit.Fitted, recipe, starts).Line;
    if (ClamavDatabase::Load(line, error) == nullptr) {
      return "the ClamAV signature does not load: " + error + "\n" + line;
    }
  }
  Signature whole = BuildSignature({.Files = files, .Form = WildcardForm::WholeBytes});
  PeidRuleText(name, CutSignature(std::move(whole), signature.Tokens.size()), recipe);
  return {};
}

}  // namespace corvelan::fuzz
