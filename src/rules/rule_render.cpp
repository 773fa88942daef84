#include "rules/rule_render.h"

#include <algorithm>

#include "digest/sha256.h"
#include "engines/yara_engine.h"
#include "platform/dos_paths.h"
#include "rules/clamav_format.h"
#include "rules/leave_one_out.h"
#include "rules/rule_name.h"
#include "rules/target_string.h"
#include "rules/yara_format.h"

namespace corvelan {

namespace {
// YARA's pe module where it finds every input's start where the loader does,
// checked with libyara on the inputs themselves; else the condition reads the
// headers as the loader does, and the rule says why.
void ChoosePeReading(FileState& files, RuleUnit& unit,
                     const std::vector<std::vector<std::uint8_t>>& inputs, CompiledYara& last,
                     const std::vector<std::string>& withouts) {
  RuleSource& source = unit.Source;
  source.Reading = PeReading::Headers;
  if (!YaraAvailable()) {
    source.ReadingNote =
        "Entry read from the headers: this build has no libyara to check YARA's "
        "pe module against";
    return;
  }
  RuleSource module = source;
  module.Reading = PeReading::Module;
  CompiledYara& compiled =
      Compile(last, YaraRuleText(unit.Name, unit.Tokens, unit.Recipe, module), withouts);
  for (std::size_t i = 0; compiled.Rules != nullptr && i < unit.Slots.size(); ++i) {
    const int k = unit.Slots[i];
    const auto input = static_cast<std::size_t>(k - 1);
    const FileSlot& slot = files.Slot(k);
    const std::int64_t start = std::int64_t{slot.StartPosition} + unit.Tokens.FrontTrim;
    if (!MatchAt(ScanInput(compiled, input, inputs[input]), unit.Name, slot.File.Name, start)
             .empty()) {
      source.ReadingNote = "Entry read from the headers: YARA's pe module finds the start of " +
                           HostFileName(slot.File.Name) + " elsewhere than the loader does";
      return;
    }
  }
  if (compiled.Rules != nullptr) source.Reading = PeReading::Module;
}

// What the compiler warns of in the rule; under --fail-on-warnings a warning
// refuses the rule with the compiler's own words, as in yara itself.
std::vector<std::string> YaraWarnings(const RuleJob& job, const std::string& text,
                                      CompiledYara& last, const std::vector<std::string>& withouts,
                                      std::string& refusal) {
  const CompiledYara& compiled = Compile(last, text, withouts);
  // A rule that does not compile is the self-test's to report.
  if (compiled.Rules == nullptr || compiled.Warnings.empty()) return {};
  if (job.FailOnWarnings) {
    std::string error;
    // Compiled again with each warning an error, for the compiler's own words.
    YaraRules::Compile(text, error);
    refusal =
        "YARA self-test failed, no rule files written: the YARA rule does not "
        "compile: " +
        error;
    return {};
  }
  return compiled.Warnings;
}

// The warning that inputs hold the same bytes, one line for every such set
// among `held`, "" when each is a sample of its own.
std::string SameBytesWarning(FileState& files, const std::vector<int>& held,
                             const std::vector<std::string>& sha256) {
  std::vector<std::vector<int>> sets;
  for (const int k : held) {
    const std::string& digest = sha256[static_cast<std::size_t>(k - 1)];
    const auto same = std::find_if(sets.begin(), sets.end(), [&](const std::vector<int>& set) {
      return !digest.empty() && sha256[static_cast<std::size_t>(set.front() - 1)] == digest;
    });
    if (same == sets.end()) {
      sets.push_back({k});
    } else {
      same->push_back(k);
    }
  }
  std::string said;
  for (const std::vector<int>& set : sets) {
    if (set.size() < 2) continue;
    std::string names;
    for (std::size_t i = 0; i < set.size(); ++i) {
      names += (i == 0 ? "" : i + 1 == set.size() ? " and " : ", ") + files.Slot(set[i]).File.Name;
    }
    said += (said.empty() ? "" : ", ") + names + " hold the same bytes";
  }
  if (said.empty()) return "";
  return "Warning: " + said + ": the rules rest on " + std::to_string(sets.size()) +
         " distinct sample(s)";
}
}  // namespace

RenderedRules RenderRules(Platform& system, FileState& files,
                          const std::vector<const RuleFormat*>& formats, RuleJob& job,
                          std::vector<RuleUnit>& units, bool grouped,
                          const std::vector<std::vector<std::uint8_t>>& inputs,
                          CompiledYara& last) {
  RenderedRules rendered;
  const auto wants = [&](const RuleFormat& format) {
    return std::find(formats.begin(), formats.end(), &format) != formats.end();
  };
  const RuleFormat& yaraFormat = YaraFormat();
  const bool yara = wants(yaraFormat);
  std::vector<std::string> paths;
  std::vector<int> held;
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    rendered.Sha256.push_back(Sha256Hex(inputs[k].data(), inputs[k].size()));
    if (k < job.Source.Files.size()) job.Source.Files[k].Sha256 = rendered.Sha256.back();
  }
  for (const RuleUnit& unit : units) {
    for (const int k : unit.Slots) {
      held.push_back(k);
      paths.push_back(files.Slot(k).File.Name);
    }
  }
  // An installed libcrypto that does not load leaves the hashes out: said, not hidden.
  const std::string unhashed = Sha256LoadError();
  if (!unhashed.empty())
    rendered.Unhashed = "Rules name their samples without SHA-256: " + unhashed;
  rendered.SameBytes = SameBytesWarning(files, held, rendered.Sha256);
  // The groups may be of two kinds of one format (PE32 and PE64).
  const auto labelsOf = [&](const std::vector<int>& slots) {
    std::vector<std::string> labels;
    for (const int k : slots)
      labels.push_back(KindLabel(job.Recipe.Kind, inputs[static_cast<std::size_t>(k - 1)]));
    return labels;
  };
  const auto kindOf = [&](const std::vector<int>& slots) {
    std::vector<std::string> kinds;
    for (const std::string& kind : labelsOf(slots)) {
      if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) kinds.push_back(kind);
    }
    std::string joined;
    for (const std::string& kind : kinds) joined += (joined.empty() ? "" : "/") + kind;
    return joined;
  };
  job.Source.Kind = KindLabel(job.Recipe.Kind, inputs[static_cast<std::size_t>(held.front() - 1)]);
  if (job.Name.empty()) {
    std::vector<std::string> heldHashes;
    for (const int k : held) heldHashes.push_back(rendered.Sha256[static_cast<std::size_t>(k - 1)]);
    job.Name = FamilyRuleName(paths, FamilyKindLabel(job.Recipe.Kind, labelsOf(held)), heldHashes);
  }
  rendered.Name = job.Name;
  RuleSource all = job.Source;
  all.Kind = kindOf(held);
  all.Files.clear();
  for (const int k : held) all.Files.push_back(job.Source.Files[static_cast<std::size_t>(k - 1)]);
  const bool leaveOneOut = yara && YaraAvailable();
  const bool clamav = wants(ClamavFormat());
  // The rules of all units, one after another in each format.
  std::vector<std::string> yaraTexts;
  for (const RuleFormat* format : formats) rendered.Texts.push_back({format, {}});
  for (std::size_t g = 0; g < units.size(); ++g) {
    RuleUnit& unit = units[g];
    RenderedUnit& said = rendered.Units.emplace_back();
    unit.Name = grouped ? GroupRuleName(job.Name, g + 1) : job.Name;
    rendered.Names.push_back(unit.Name);
    const std::string group = unit.Source.Group;
    unit.Source = job.Source;
    unit.Source.Group = group;
    unit.Source.Kind = kindOf(unit.Slots);
    unit.Source.Files.clear();
    for (const int k : unit.Slots) {
      unit.Source.Files.push_back(job.Source.Files[static_cast<std::size_t>(k - 1)]);
    }
    if (job.RelocationWildcards) {
      unit.Source.RelocatedWildcards = PatchedInside(AnyPatched(unit.Patches), unit.Tokens);
    }
    // The rules made without each file, read as the rule reads its start
    // where the pe module is tried: compiled with a single rule, they need no
    // ruleset and no scans of their own.
    RuleSource reading = unit.Source;
    if (UsesPeReading(unit.Recipe)) reading.Reading = PeReading::Module;
    const std::vector<std::string> withouts =
        !grouped && leaveOneOut && unit.Slots.size() >= LeaveOneOutFiles
            ? LeaveOneOutRules(files, unit.Slots, unit.Recipe, reading, unit.Patches,
                               FamilyOf(files, job, unit))
            : std::vector<std::string>{};
    if (yara && UsesPeReading(unit.Recipe)) ChoosePeReading(files, unit, inputs, last, withouts);
    if (yara) said.Target = AddTargetString(files, job, unit, inputs);
    // Only ClamAV reads the files' layout.
    std::vector<ClamavFile> seen;
    for (const int k : clamav ? unit.Slots : std::vector<int>{}) {
      seen.push_back(
          ClamavFileOf(inputs[static_cast<std::size_t>(k - 1)], files.Slot(k).StartPosition));
    }
    const RuleInputs made{unit.Name, unit.Tokens, unit.Recipe, unit.Source, seen};
    std::string text = yaraFormat.render(made).Text;
    if (yara && YaraAvailable()) {
      unit.Source.YaraWarnings = YaraWarnings(
          job, text, last,
          unit.Source.Reading == reading.Reading ? withouts : std::vector<std::string>{},
          rendered.Refusal);
      if (!rendered.Refusal.empty()) return rendered;
      said.Warnings = unit.Source.YaraWarnings;
      if (!unit.Source.YaraWarnings.empty()) text = yaraFormat.render(made).Text;
    }
    yaraTexts.push_back(text);
    // The other formats' rules, each made before any file is written.
    for (RenderedRules::FormatText& file : rendered.Texts) {
      if (file.Format == &yaraFormat) continue;
      const RenderedRule rule = file.Format->render(made);
      if (!rule.Refusal.empty()) {
        rendered.Refusal = rule.Refusal;
        return rendered;
      }
      said.Made.insert(said.Made.end(), rule.Made.begin(), rule.Made.end());
      for (const std::string& note : rule.Written) {
        rendered.Written.push_back(unit.prefix(grouped) + note);
      }
      std::string& joined = file.Text;
      const bool blank = file.Format->blankLineBetweenRules() && !joined.empty();
      joined += (blank ? "\n" : "") + rule.Text;
    }
  }
  const std::vector<std::string> groupNames = rendered.Names;
  // The rules of all units, the rule for all groups behind them.
  const auto yaraFile = [&] {
    std::string text;
    for (const std::string& rule : yaraTexts) text += (text.empty() ? "" : "\n") + rule;
    if (grouped) text += "\n" + YaraUmbrellaText(job.Name, groupNames, job.Recipe, all);
    return text;
  };
  std::string yaraText = yaraFile();
  if (grouped) rendered.Names.push_back(job.Name);
  // The goodware is scanned before the files are written, so that each YARA
  // rule can carry its counts; the meta lines change nothing it matches, and
  // the self-test still checks the rule file as written.
  if (!job.GoodwarePaths.empty()) {
    rendered.Goodware =
        CheckGoodware(system, yara ? &yaraText : nullptr,
                      clamav ? &rendered.textOf(ClamavFormat()) : nullptr, job.GoodwarePaths);
  }
  if (rendered.Goodware.Yara) {
    const GoodwareResult& result = rendered.Goodware.Result;
    const auto counted = [&](RuleSource& source, const std::string& name) {
      source.Goodware = {YaraHits(result, name), result.Files, GoodwareSetDigest(result)};
    };
    for (std::size_t g = 0; g < units.size(); ++g) {
      RuleUnit& unit = units[g];
      counted(unit.Source, unit.Name);
      yaraTexts[g] = yaraFormat.render({unit.Name, unit.Tokens, unit.Recipe, unit.Source, {}}).Text;
    }
    counted(all, job.Name);
    yaraText = yaraFile();
  }
  for (RenderedRules::FormatText& file : rendered.Texts) {
    if (file.Format == &yaraFormat) file.Text = yaraText;
  }
  return rendered;
}

const std::string& RenderedRules::textOf(const RuleFormat& format) const {
  static const std::string none;
  const auto file = std::find_if(Texts.begin(), Texts.end(),
                                 [&](const FormatText& text) { return text.Format == &format; });
  return file == Texts.end() ? none : file->Text;
}

}  // namespace corvelan
