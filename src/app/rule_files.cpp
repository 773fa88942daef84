#include "app/rule_files.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/run.h"
#include "compare/output_file.h"
#include "platform/dos_paths.h"
#include "rules/goodware.h"
#include "rules/rule_output.h"
#include "rules/start_recipe.h"
#include "support/console.h"
#include "support/text.h"

namespace corvelan {

namespace {
// SOURCE_DATE_EPOCH: seconds since 1970 in decimal digits, at most this many
// (past the year 30000 no date is meant).
constexpr std::size_t EpochDigits = 12;
constexpr std::int64_t SecondsPerDay = 86400;

// The day of `seconds` since 1970 as YYYY-MM-DD, in the proleptic Gregorian
// calendar (days counted in eras of 400 years).
std::string IsoDate(std::int64_t seconds) {
  const std::int64_t days = seconds / SecondsPerDay + 719468;
  const std::int64_t era = days / 146097;
  const std::int64_t dayOfEra = days - era * 146097;
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t monthIndex = (5 * dayOfYear + 2) / 153;
  const std::int64_t day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
  const std::int64_t month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
  const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld", static_cast<long long>(year),
                static_cast<long long>(month), static_cast<long long>(day));
  return text;
}

// The date the rules carry: SOURCE_DATE_EPOCH's when it is set, so that the
// same inputs give the same rule file byte for byte, else the run's.
std::string RuleDate(Run& run) {
  const std::optional<std::string> epoch = run.System.environment("SOURCE_DATE_EPOCH");
  if (!epoch) return IsoDate(run.System.currentTime());
  if (epoch->empty() || epoch->size() > EpochDigits ||
      !std::all_of(epoch->begin(), epoch->end(), IsDigit)) {
    FatalError(run, "SOURCE_DATE_EPOCH is not a number of seconds since 1970: " + *epoch);
  }
  return IsoDate(std::stoll(*epoch));
}
}  // namespace

void PrepareRuleFiles(Run& run) {
  // Host paths of the outputs checked so far; two outputs in one file would
  // leave neither whole.
  std::vector<std::string> outputs;
  if (!run.Flag(OptNOPAS)) outputs.push_back(HostPathOf(run.System, run.PasFileName));
  // The rule files, then the reports checked when the options were read.
  const std::pair<const std::string*, ReportOutput*> named[] = {{&run.Host.YaraFile, nullptr},
                                                                {&run.Host.ClamavFile, nullptr},
                                                                {&run.Host.PeidFile, nullptr},
                                                                {&run.Host.JsonFile, &run.Json},
                                                                {&run.Host.HtmlFile, &run.Html}};
  for (const auto& [name, report] : named) {
    if (name->empty() || (report != nullptr && report->Host.empty())) continue;
    // A report refused here is not written at the end either.
    if (report != nullptr) report->Ready = false;
    // A long option's value is a host path as the shell gave it.
    const std::string host = AbsoluteHostPath(run.System, *name);
    RefuseDirectory(run, *name, host);
    // --append adds to rule files; a report is one document, replaced only with /OVER.
    CheckOutputFile(run, run, run.Flag(OptOVER) || (run.Host.Append && report == nullptr), *name,
                    host);
    const bool taken = std::any_of(outputs.begin(), outputs.end(), [&](const std::string& other) {
      return other == host || run.System.sameFile(other, host);
    });
    if (taken) FatalError(run, "The output file " + *name + " is named for two outputs.");
    outputs.push_back(host);
    if (report != nullptr) report->Ready = true;
  }
  // A list that cannot be read ends the run before the work (and before
  // --search needs it), as a rule file that cannot be written does.
  const GoodwareList goodware = ExpandGoodwareLists(run.System, run.Host.GoodwarePaths);
  if (!goodware.Failed.empty()) CheckIo(run, goodware.Code, goodware.Failed);
  if (goodware.Paths.empty() && !run.Host.GoodwarePaths.empty())
    FatalError(run, "Option --goodware names no file: its lists hold no path");
  run.Host.GoodwarePaths = goodware.Paths;
}

namespace {
constexpr std::string_view MacroKeyword = "MACRO";

// A switch word the /MACRO keyword matches: keywords match as prefixes, in any case.
bool IsMacroSwitch(const std::string& word) {
  if (word.size() <= MacroKeyword.size() || (word[0] != '/' && word[0] != '-')) return false;
  for (std::size_t i = 0; i < MacroKeyword.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(word[i + 1])) != MacroKeyword[i]) return false;
  }
  return true;
}
}  // namespace

void TakeRuleDate(Run& run) {
  // The page shows the date the rules carry.
  if (!run.Host.YaraFile.empty() || !run.Host.HtmlFile.empty()) run.Host.RuleDate = RuleDate(run);
}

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
    source.Files.push_back({HostFileName(slot.File.Name), slot.StartPosition, ""});
  }
  for (int i = 1; i <= run.Params.SwitchCount(); ++i) {
    const std::string word = run.Params.SwitchAt(i);
    if (word == "--") continue;
    // The macro --search found takes the place of the one typed, as in the
    // run that gives it on the command line.
    if (!run.Host.SearchedMacro.empty() && IsMacroSwitch(word)) continue;
    if (!source.Options.empty()) source.Options += ' ';
    source.Options += word;
  }
  if (!run.Host.SearchedMacro.empty()) {
    if (!source.Options.empty()) source.Options += ' ';
    source.Options += "/MACRO" + run.Host.SearchedMacro;
  }
  if (run.Flag(OptMACRO)) source.Macro = run.MacroText;
  source.Author = run.Host.Author;
  source.Date = run.Host.RuleDate;
  return source;
}

void OpenRuleFiles(Run& run) {
  CreateRuleFiles(run, run.Rules, {run.Host.YaraFile, run.Host.ClamavFile, run.Host.PeidFile},
                  run.Flag(OptOVER) || run.Host.Append, run.Host.Append);
  if (run.Rules.any() || run.Host.Disasm || run.RuleRun) run.WalkKeep = run.PasLength;
}

void WriteRuleFiles(Run& run) {
  WriteRules(run, run, run.Rules,
             {.Name = run.Host.RuleName,
              .Recipe = RecipeOf(run),
              .Source = SourceOf(run),
              .RelocationWildcards = !run.Host.KeepRelocated,
              .ScanPaths = run.Host.ScanPaths,
              .GoodwarePaths = run.Host.GoodwarePaths,
              .Searched = run.Host.Search,
              .FailOnWarnings = run.Host.FailOnWarnings,
              .Append = run.Host.Append,
              .OperandMasks = !run.Host.ByteWildcards,
              // A length the user asks for wins over where the code's block ends.
              .BlockEnd = !run.Flag(OptPASLEN),
              .Disasm = run.Host.Disasm || run.RuleRun,
              .FileTexts = !run.Host.JsonFile.empty() || !run.Host.HtmlFile.empty(),
              .Groups = run.Host.Groups});
}

}  // namespace corvelan
