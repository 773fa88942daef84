#include "app/rule_files.h"

#include <algorithm>
#include <string>
#include <vector>

#include "app/run.h"
#include "compare/output_file.h"
#include "platform/dos_paths.h"
#include "rules/rule_output.h"
#include "rules/start_recipe.h"
#include "support/console.h"

namespace corvelan {

void PrepareRuleFiles(Run& run) {
  // Host paths of the outputs checked so far; two outputs in one file would
  // leave neither whole.
  std::vector<std::string> outputs;
  if (!run.Flag(OptNOPAS)) outputs.push_back(HostPathOf(run.System, run.PasFileName));
  std::vector<const std::string*> names = {&run.Host.YaraFile, &run.Host.ClamavFile,
                                           &run.Host.PeidFile};
  if (!run.JsonHost.empty()) names.push_back(&run.Host.JsonFile);
  for (const std::string* name : names) {
    // A JSON file refused here is not written at the end either.
    const bool json = name == &run.Host.JsonFile;
    if (json) run.JsonReady = false;
    if (name->empty()) continue;
    // A long option's value is a host path as the shell gave it.
    const std::string host = AbsoluteHostPath(run.System, *name);
    CheckOutputFile(run, run, run.Flag(OptOVER), *name, host);
    const bool taken = std::any_of(outputs.begin(), outputs.end(), [&](const std::string& other) {
      return other == host || run.System.sameFile(other, host);
    });
    if (taken) FatalError(run, "The output file " + *name + " is named for two outputs.");
    outputs.push_back(host);
    if (json) run.JsonReady = true;
  }
  if (run.Host.RuleName.empty() && run.FileCount > 0) {
    run.Host.RuleName = DefaultRuleName(run.Slot(1).File.Name);
  }
}

namespace {
StartRecipe RecipeOf(Run& run) {
  StartRecipe recipe;
  recipe.Kind = run.CommonKind;
  if (run.Flag(OptGOTO)) {
    recipe.Base = StartBase::Goto;
    recipe.BaseValue = run.GotoValue;
    return recipe;
  }
  if (run.Flag(OptEND)) {
    recipe.Base = StartBase::End;
    recipe.BaseValue = run.EndValue;
    recipe.EndsAtNewHeader = run.Flag(OptNONE);
    return recipe;
  }
  if (run.Flag(OptSETIP)) recipe.Ip = IpChange::Set;
  if (run.Flag(OptADDIP)) recipe.Ip = IpChange::Add;
  recipe.IpValue = run.IpValue;
  if (run.Flag(OptMACRO)) {
    std::vector<std::vector<std::uint8_t>> opcodes;
    for (int k = 1; k <= run.FileCount; ++k) opcodes.push_back(run.Slot(k).MacroOpcodes);
    recipe.Steps = MacroSteps(run.MacroText, opcodes);
  }
  return recipe;
}

RuleSource SourceOf(Run& run) {
  RuleSource source;
  for (int k = 1; k <= run.FileCount; ++k) {
    const FileSlot& slot = run.Slot(k);
    source.Files.push_back({HostFileName(slot.File.Name), slot.StartPosition});
  }
  for (int i = 1; i <= run.Params.SwitchCount(); ++i) {
    const std::string word = run.Params.SwitchAt(i);
    if (word == "--") continue;
    if (!source.Options.empty()) source.Options += ' ';
    source.Options += word;
  }
  if (run.Flag(OptMACRO)) source.Macro = run.MacroText;
  return source;
}
}  // namespace

void OpenRuleFiles(Run& run) {
  CreateRuleFiles(run, run.Rules, {run.Host.YaraFile, run.Host.ClamavFile, run.Host.PeidFile},
                  run.Flag(OptOVER));
  if (run.Rules.any() || run.Host.Disasm || run.RuleRun) run.WalkKeep = run.PasLength;
}

void WriteRuleFiles(Run& run) {
  WriteRules(run, run, run.Rules,
             {.Name = run.Host.RuleName,
              .Recipe = RecipeOf(run),
              .Source = SourceOf(run),
              .RelocationWildcards = !run.Host.KeepRelocated,
              .ScanPaths = run.Host.ScanPaths,
              .FailOnWarnings = run.Host.FailOnWarnings,
              .OperandMasks = !run.Host.ByteWildcards,
              // A length the user asks for wins over where the code's block ends.
              .BlockEnd = !run.Flag(OptPASLEN),
              .Disasm = run.Host.Disasm || run.RuleRun});
}

}  // namespace corvelan
