#include "rules/rule_output.h"

#include <algorithm>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "compare/output_file.h"
#include "digest/sha256.h"
#include "engines/clamav_engine.h"
#include "engines/yara_engine.h"
#include "exe/byte_source.h"
#include "exe/walk_domain.h"
#include "platform/dos_paths.h"
#include "position/macro_steps.h"
#include "rules/code_view.h"
#include "rules/family_signature.h"
#include "rules/goodware.h"
#include "rules/goodware_report.h"
#include "rules/leave_one_out.h"
#include "rules/patched_positions.h"
#include "rules/rule_name.h"
#include "rules/signature.h"
#include "rules/signature_groups.h"
#include "rules/tree_scan.h"
#include "support/text.h"

namespace corvelan {

namespace {
// Fewer files leave too few to make a rule from without one of them.
constexpr int LeaveOneOutFiles = 3;

// How many of the positions the loader patches lie inside the signature.
std::size_t PatchedInside(const std::vector<bool>& patched, const Signature& signature) {
  const auto first = static_cast<std::size_t>(signature.FrontTrim);
  std::size_t count = 0;
  for (std::size_t i = first; i < std::min(patched.size(), first + signature.Tokens.size()); ++i) {
    if (patched[i]) ++count;
  }
  return count;
}

// Byte values that fill padding, code gaps and empty data in any file.
constexpr std::uint8_t CommonBytes[] = {0x00, 0xFF, 0x90, 0xCC};

void WarnIfWeak(ConsoleState& con, const Signature& signature) {
  const std::size_t fixed = signature.fixedCount();
  if (fixed < StrongFixedBytes) {
    WriteProblem(con, "Warning: the signature has only " + std::to_string(fixed) +
                          " fixed bytes, it may match files of other families");
  }
  const auto first = std::find_if(signature.Tokens.begin(), signature.Tokens.end(),
                                  [](const SignatureToken& t) { return t.fixed(); });
  const bool oneValue = std::all_of(first, signature.Tokens.end(), [&](const SignatureToken& t) {
    return !t.fixed() || t.Value == first->Value;
  });
  if (first != signature.Tokens.end() && oneValue &&
      std::find(std::begin(CommonBytes), std::end(CommonBytes), first->Value) !=
          std::end(CommonBytes)) {
    WriteProblem(con, "Warning: every fixed byte of the signature is " + HexByte(first->Value) +
                          "h, a value common in any file");
  }
}

void ReportLeaveOneOut(ConsoleState& con, const std::string& prefix,
                       const LeaveOneOutResult& result, const std::string& goodware) {
  WriteBullet(con, prefix + "leave-one-out: " + std::to_string(result.Matched) + " of " +
                       std::to_string(result.Files) +
                       " files are matched by the rule made without them" +
                       (result.Weak ? ", a weak estimate from fewer than " +
                                          std::to_string(SoundLeaveOneOutFiles) + " files"
                                    : std::string()) +
                       goodware);
  for (const std::string& name : result.Missed) {
    VerboseBullet(con, "leave-one-out: the rule made without " + name + " does not match it");
  }
}

// The rule text libyara compiled last, with what the compiler said, so that
// the steps that check one text (the pe module's reading, the warnings, the
// self-test, the scans) compile it once.
struct CompiledYara {
  std::optional<std::string> Text;  // none: nothing compiled yet
  // The leave-one-out rules compiled into the same ruleset; none when they
  // are not in it.
  std::vector<std::string> Extra;
  std::unique_ptr<YaraRules> Rules;
  std::string Error;
  std::vector<std::string> Warnings;
  // What the rules found in each input, by slot index: each input is
  // scanned once by the rules that check it.
  std::map<std::size_t, YaraScan> Scans;
};

// `extra` joins the ruleset where it leaves the text's own verdict as it is:
// the whole compiles and draws no warning. Else the text is compiled alone.
CompiledYara& Compile(CompiledYara& last, const std::string& text,
                      const std::vector<std::string>& extra = {}) {
  if (last.Text == text) return last;
  last.Text = text;
  last.Extra.clear();
  last.Scans.clear();
  if (!extra.empty()) {
    std::string ruleset = text + "\n";
    for (const std::string& rule : extra) ruleset += rule;
    last.Rules = YaraRules::Compile(ruleset, last.Error, &last.Warnings);
    if (last.Rules != nullptr && last.Warnings.empty()) {
      last.Extra = extra;
      return last;
    }
  }
  last.Rules = YaraRules::Compile(text, last.Error, &last.Warnings);
  return last;
}

// Input `k` scanned by the compiled rules, once.
const YaraScan& ScanInput(CompiledYara& compiled, std::size_t k,
                          const std::vector<std::uint8_t>& data) {
  const auto known = compiled.Scans.find(k);
  if (known != compiled.Scans.end()) return known->second;
  return compiled.Scans[k] = compiled.Rules->scanBuffer(data.data(), data.size());
}

void ScanWithRule(ConsoleState& con, FileState& files, RuleState& rules, const RuleJob& job,
                  const YaraRules& compiled) {
  std::vector<std::string> inputs;
  for (int k = 1; k <= files.FileCount; ++k) inputs.push_back(files.Slot(k).File.Name);
  const TreeScanTotals totals = ScanTrees(con, compiled, job.ScanPaths, inputs);
  rules.Findings.Scans = totals;
  if (!totals.Strangers.empty()) {
    WriteProblem(con, "Warning: the rule matches " + std::to_string(totals.Strangers.size()) +
                          " file(s) under the --scan paths that are not inputs");
  }
}

void CreateOne(ConsoleState& con, RuleFile& file, const std::string& shown, bool overwrite) {
  if (shown.empty()) return;
  file.Shown = shown;
  // A long option's value is a host path as the shell gave it.
  file.Host = AbsoluteHostPath(con.System, shown);
  // A file the earlier check could not open exists all the same.
  if (!overwrite && con.System.entryType(file.Host)) OutputFileExists(con, shown);
  CheckIo(con, file.File.open(con.System, file.Host, overwrite), shown);
}

// The file's text written and the file closed under its temporary name; the
// first failure's code.
int Fill(RuleFile& file, const std::string& text) {
  file.File.write(text.data(), text.size());
  return file.File.finish();
}

void Discard(RuleFile& file) {
  file.File.discard();
  file.Host.clear();
}

void DiscardAll(ConsoleState&, RuleState& rules) {
  for (RuleFile* file : {&rules.Yara, &rules.Clamav, &rules.Peid}) Discard(*file);
}

// Renames each written and checked file into place; a failure ends the run
// and removes the files not in place yet.
void CommitAll(ConsoleState& con, RuleState& rules) {
  for (RuleFile* file : {&rules.Yara, &rules.Clamav, &rules.Peid}) {
    if (!file->wanted()) continue;
    const int result = file->File.commit();
    if (result == io::Ok) {
      file->Finished = true;
      continue;
    }
    DiscardUnfinishedRules(con, rules);
    // Without /OVER a file that took the name meanwhile is kept.
    if (result == io::AccessDenied && !file->File.replaces() &&
        con.System.entryType(file->File.target())) {
      OutputFileExists(con, file->Shown);
    }
    CheckIo(con, result, file->Shown);
  }
}

// The whole file as it is on disk: a size lowered by /NONE does not count
// for a scanner. Empty with `error` set when it cannot be read. The file is
// closed on every way out, a Ctrl-Break during the read too.
std::vector<std::uint8_t> WholeFile(Platform& system, const std::string& path, int& error) {
  PlatformFileSource file(system, path);
  std::vector<std::uint8_t> data;
  error = file.openResult();
  if (error != io::Ok) return data;
  data.resize(static_cast<std::size_t>(file.size()));
  if (file.readAt(0, data.data(), data.size()) != data.size()) {
    error = file.readError() != io::Ok ? file.readError() : io::DiskReadError;
  }
  return data;
}

// Whether the scan found the rule's `$sig` at `expected`; "" when it did,
// else why not.
std::string MatchAt(const YaraScan& scan, const std::string& name, const std::string& path,
                    std::int64_t expected) {
  if (!scan.Error.empty()) return "scanning " + path + ": " + scan.Error;
  const auto match = std::find_if(scan.Matches.begin(), scan.Matches.end(),
                                  [&](const YaraMatch& m) { return m.Rule == name; });
  const auto at = [&]() -> std::vector<std::int64_t> {
    if (match == scan.Matches.end()) return {};
    const auto offsets = match->Offsets.find("$sig");
    return offsets == match->Offsets.end() ? std::vector<std::int64_t>{} : offsets->second;
  }();
  if (std::find(at.begin(), at.end(), expected) != at.end()) return "";
  return "the YARA rule does not match " + path + " at offset " + std::to_string(expected);
}

// Header fields past the end of a file read as zeros here, while a scanner
// finds no value there at all. This much room covers every header field a
// condition reads behind a new-header offset inside the file.
constexpr std::size_t HeaderReach = 4 << 20;

struct FileCheck {
  std::string Engine;      // whose check failed
  std::string Reason;      // why the rule fails for the file; "" = it matches
  bool CutHeader = false;  // it fails only because the file ends inside its header
};

// The checks of input `k` against the rules written: the YARA rule at its
// start, the ClamAV signature anywhere the engine puts it.
FileCheck CheckFile(CompiledYara* yara, const ClamavDatabase* clamav, const std::string& name,
                    std::size_t k, const std::string& path, const std::vector<std::uint8_t>& data,
                    std::int64_t expected) {
  if (clamav != nullptr) {
    const ClamavScan scan = clamav->scanBuffer(data.data(), data.size());
    if (!scan.Error.empty()) return {"ClamAV", "scanning " + path + ": " + scan.Error};
    if (std::find(scan.Names.begin(), scan.Names.end(), name) == scan.Names.end()) {
      return {"ClamAV", "the ClamAV signature does not match " + path};
    }
  }
  if (yara == nullptr) return {};
  FileCheck check{"YARA", MatchAt(ScanInput(*yara, k, data), name, path, expected)};
  if (check.Reason.empty()) return check;
  std::vector<std::uint8_t> padded = data;
  padded.resize(padded.size() + HeaderReach, 0);
  check.CutHeader =
      MatchAt(yara->Rules->scanBuffer(padded.data(), padded.size()), name, path, expected).empty();
  return check;
}

// The bytes of a finished rule file read back from under its temporary name;
// `text` itself for a device, whose bytes cannot be read back.
std::string WrittenText(ConsoleState& con, RuleState& rules, const RuleFile& file,
                        const std::string& text) {
  const std::string& path = file.File.checkPath();
  if (!file.wanted() || path.empty()) return text;
  int error = io::Ok;
  const std::vector<std::uint8_t> bytes = WholeFile(con.System, path, error);
  if (error != io::Ok) {
    const std::string shown = file.Shown;
    DiscardAll(con, rules);
    CheckIo(con, error, shown);
  }
  return std::string(bytes.begin(), bytes.end());
}

// Every input whole, as a scanner reads it: the engines check the rules on
// these bytes, the metadata names them by their digest.
std::vector<std::vector<std::uint8_t>> ReadInputs(ConsoleState& con, FileState& files,
                                                  RuleState& rules) {
  std::vector<std::vector<std::uint8_t>> inputs;
  for (int k = 1; k <= files.FileCount; ++k) {
    int error = io::Ok;
    const std::string& path = files.Slot(k).File.Name;
    inputs.push_back(WholeFile(con.System, path, error));
    if (error != io::Ok) {
      DiscardAll(con, rules);
      FatalError(con,
                 "No rule files written: cannot read " + path + " again: " + IoErrorMessage(error));
    }
  }
  return inputs;
}

// One rule of the run: made from all the inputs, or from one group of them.
struct RuleUnit {
  std::string Name;
  std::vector<int> Slots;
  std::vector<std::vector<std::uint8_t>> Samples;  // each slot's walk bytes
  std::vector<FilePatches> Patches;                // each slot's; none when patched bytes stay
  std::vector<InstructionCache*> Decoded;          // each slot's; none when not read as code
  Signature Tokens;
  StartRecipe Recipe;
  RuleSource Source;
  std::optional<FamilySignature::Jump> Follow;  // as its signature was built
  // What its lines start with where the run writes several rules.
  std::string prefix(bool grouped) const { return grouped ? Name + ": " : std::string(); }
};

// The slots' part of the run: their walk bytes, patches and macro guards.
// `patches` and `decoded` are per slot, empty when there are none.
RuleUnit UnitOf(FileState& files, const RuleJob& job, const std::vector<FilePatches>& patches,
                const std::vector<InstructionCache*>& decoded, const std::vector<int>& slots) {
  RuleUnit unit;
  unit.Slots = slots;
  unit.Recipe = job.Recipe;
  std::vector<std::vector<std::uint8_t>> opcodes;
  for (const int k : slots) {
    unit.Samples.push_back(files.Slot(k).WalkBytes);
    opcodes.push_back(files.Slot(k).MacroOpcodes);
    if (!patches.empty()) unit.Patches.push_back(patches[static_cast<std::size_t>(k - 1)]);
    if (!decoded.empty()) unit.Decoded.push_back(decoded[static_cast<std::size_t>(k - 1)]);
  }
  // The guards of the macro steps are the opcodes these files show.
  if (!unit.Recipe.Steps.empty()) unit.Recipe.Steps = MacroSteps(job.Source.Macro, opcodes);
  return unit;
}

// The unit's files as the signature reads them; it points into `unit`.
FamilyInput FamilyOf(FileState& files, const RuleJob& job, const RuleUnit& unit) {
  return {.Files = unit.Samples,
          .View = ReadCodeView(files, job.Recipe, unit.Slots),
          .Patched = AnyPatched(unit.Patches),
          .OperandMasks = job.OperandMasks,
          .BlockEnd = job.BlockEnd,
          .Macro = job.Source.Macro,
          .Kind = job.Recipe.Kind,
          .Decoded = unit.Decoded};
}

// Where the jump at `at` leads by `command`, as the macro walks it; none
// where the file holds no such jump there or it leads out of the file.
std::optional<std::int64_t> JumpTarget(const std::vector<std::uint8_t>& file, const FileSlot& slot,
                                       std::int64_t at, char command) {
  WalkDomain d;
  d.window(0, file);
  d.objects(slot.ObjectTable);
  const Place<std::int64_t> from{at, std::int64_t{slot.CurrentRva} + (at - slot.StartPosition)};
  Place<std::int64_t> to = from;
  if (command == 'j') to = NearJumpStep(d, from, steps::NearJumps, steps::ShortJumps);
  if (command == 'r') to = RvaJumpStep(d, from);
  if (command == 'f') to = FarTargetStep(d, FarPointerStep(d, at), from.Rva);
  const auto size = static_cast<std::int64_t>(file.size());
  if (d.fault() != StepFault::None || to.Position < 0 || to.Position >= size) return std::nullopt;
  return to.Position;
}

// Where the unit's short straight line ends in a jump a macro follows, the
// YARA rule follows it too and asks for the signature at its target, made
// the way the rule's own is; said in a line either way.
void AddTargetString(ConsoleState& con, FileState& files, const RuleJob& job, RuleUnit& unit,
                     const std::vector<std::vector<std::uint8_t>>& inputs, bool grouped) {
  if (!unit.Follow) return;
  const FamilySignature::Jump jump = *unit.Follow;
  const std::string macro =
      job.Source.Macro + (jump.At > 0 ? std::to_string(jump.At) : std::string()) + jump.Command;
  const std::string prefix = unit.prefix(grouped);
  if (jump.Command == 'f' && job.Recipe.Kind != NormalFile) {
    WriteBullet(con, prefix + "No second YARA string: a far jump is followed in COM files only");
    return;
  }
  StartRecipe recipe = unit.Recipe;
  if (jump.At > 0) recipe.Steps.push_back({0, static_cast<std::int64_t>(jump.At), {}});
  MacroStep command{jump.Command, 0, {}};
  std::vector<std::vector<std::uint8_t>> samples;
  for (std::size_t i = 0; i < unit.Slots.size(); ++i) {
    const FileSlot& slot = files.Slot(unit.Slots[i]);
    const std::vector<std::uint8_t>& file = inputs[static_cast<std::size_t>(unit.Slots[i] - 1)];
    const std::int64_t at = std::int64_t{slot.StartPosition} + static_cast<std::int64_t>(jump.At);
    const std::optional<std::int64_t> target = JumpTarget(file, slot, at, jump.Command);
    if (!target) {
      WriteBullet(con, prefix + "No second YARA string: the jump /MACRO" + macro +
                           " follows leads out of " + slot.File.Name);
      return;
    }
    const std::uint8_t opcode = file[static_cast<std::size_t>(at)];
    if (std::find(command.Opcodes.begin(), command.Opcodes.end(), opcode) ==
        command.Opcodes.end()) {
      command.Opcodes.push_back(opcode);
    }
    const auto from = static_cast<std::size_t>(*target);
    const std::size_t length = std::min(unit.Samples[i].size(), file.size() - from);
    samples.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(from),
                         file.begin() + static_cast<std::ptrdiff_t>(from + length));
  }
  recipe.Steps.push_back(std::move(command));
  if (MacroCommandCount(recipe) > YaraMacroCommandLimit ||
      ObjectTableLookups(recipe) > YaraObjectTableLookupLimit) {
    WriteBullet(con, prefix + "No second YARA string: a YARA condition cannot follow /MACRO" +
                         macro + " as well");
    return;
  }
  const FamilyInput family{.Files = samples,
                           .View = ReadCodeView(files, job.Recipe, unit.Slots),
                           .OperandMasks = job.OperandMasks,
                           .BlockEnd = job.BlockEnd,
                           .Kind = job.Recipe.Kind};
  Signature target = CutSignature(BuildFamilySignature(family).Tokens, YaraHexLimit);
  const std::size_t fixed = target.fixedCount();
  if (fixed < StrongFixedBytes) {
    WriteBullet(con, prefix + "No second YARA string: where /MACRO" + macro +
                         " leads the files share " + std::to_string(fixed) +
                         " fixed byte(s), too few");
    return;
  }
  WriteBullet(con, prefix + "The YARA rule follows the jump too: $target, " +
                       std::to_string(fixed) + " fixed bytes where /MACRO" + macro + " leads");
  unit.Source.Target = RuleSource::TargetString{std::move(target), std::move(recipe), macro};
}

struct WrittenRules {
  const std::vector<std::vector<std::uint8_t>>* Inputs = nullptr;
  const std::string* Yara = nullptr;    // null: no YARA rule written
  const std::string* Clamav = nullptr;  // null: no ClamAV signature written
  // The rule that matches what any group's rule matches; "" when the rules
  // are not for groups.
  std::string Umbrella;
};

// The YARA rule `name` matches every slot's file somewhere; "" when it does,
// else why not.
std::string UmbrellaCheck(CompiledYara& compiled, FileState& files, const std::string& name,
                          const std::vector<int>& slots,
                          const std::vector<std::vector<std::uint8_t>>& inputs) {
  for (const int k : slots) {
    const std::string& path = files.Slot(k).File.Name;
    const auto i = static_cast<std::size_t>(k - 1);
    const YaraScan& scan = ScanInput(compiled, i, inputs[i]);
    if (!scan.Error.empty()) return "scanning " + path + ": " + scan.Error;
    if (std::none_of(scan.Matches.begin(), scan.Matches.end(),
                     [&](const YaraMatch& m) { return m.Rule == name; })) {
      return "the YARA rule " + name + " does not match " + path;
    }
  }
  return {};
}

// Each rule written loaded by its engine and matched against every file it
// was made from, the rule for all groups against all of theirs.
// False when no rule files are left, the reason reported.
bool SelfTest(ConsoleState& con, FileState& files, RuleState& rules, const WrittenRules& written,
              const std::vector<RuleUnit>& units, CompiledYara& last) {
  const bool grouped = !written.Umbrella.empty();
  const bool testYara = written.Yara != nullptr && YaraAvailable();
  const bool testClamav = written.Clamav != nullptr && ClamavAvailable();
  if (written.Yara != nullptr && !testYara) {
    const std::string missing = YaraLoadError();
    WriteBullet(con, "YARA self-test unavailable: " +
                         (missing.empty() ? std::string("this build has no libyara") : missing));
  }
  FileCheck check;
  CompiledYara* yara = nullptr;
  std::unique_ptr<ClamavDatabase> clamav;
  if (testYara) {
    // Its warnings were reported when the rule was made.
    CompiledYara& compiled = Compile(last, *written.Yara);
    if (compiled.Rules != nullptr) yara = &compiled;
    if (yara == nullptr) check = {"YARA", "the YARA rule does not compile: " + compiled.Error};
  }
  if (check.Reason.empty() && testClamav) {
    clamav = ClamavDatabase::Load(*written.Clamav, check.Reason);
    if (clamav == nullptr) {
      check = {"ClamAV", "the ClamAV signature does not load: " + check.Reason};
    }
  }
  std::vector<int> held;
  for (const RuleUnit& unit : units) {
    held.insert(held.end(), unit.Slots.begin(), unit.Slots.end());
    for (const int k : unit.Slots) {
      if (!check.Reason.empty() || !(yara || clamav)) break;
      FileSlot& slot = files.Slot(k);
      const std::int64_t offset = std::int64_t{slot.StartPosition} + unit.Tokens.FrontTrim;
      const auto i = static_cast<std::size_t>(k - 1);
      check =
          CheckFile(yara, clamav.get(), unit.Name, i, slot.File.Name, (*written.Inputs)[i], offset);
      if (!check.Reason.empty()) {
        rules.Findings.SelfTest.push_back({check.Engine, slot.File.Name, false, offset});
      }
      if (check.Reason.empty() && yara) {
        rules.Findings.SelfTest.push_back({"YARA", slot.File.Name, true, offset});
      }
      if (check.Reason.empty() && clamav) {
        rules.Findings.SelfTest.push_back({"ClamAV", slot.File.Name, true, -1});
      }
      if (check.CutHeader) {
        // No scanner can find the start of such a file: not a fault of the rule.
        DiscardAll(con, rules);
        WriteProblem(con, "No rules written: " + slot.File.Name +
                              " ends inside the header fields a scanner reads to find its start");
        return false;
      }
    }
  }
  if (check.Reason.empty() && yara && grouped) {
    check = {"YARA", UmbrellaCheck(*yara, files, written.Umbrella, held, *written.Inputs)};
  }
  if (!check.Reason.empty()) {
    DiscardAll(con, rules);
    FatalError(con, check.Engine + " self-test failed, no rule files written: " + check.Reason);
  }
  for (const RuleUnit& unit : units) {
    const std::string count = std::to_string(unit.Slots.size());
    const std::string prefix = unit.prefix(grouped);
    if (testYara) {
      WriteBullet(con, prefix + "YARA rule matches " + count + " of " + count +
                           " files at their start positions");
    }
    if (testClamav) {
      WriteBullet(con, prefix + "ClamAV signature matches " + count + " of " + count + " files");
    }
  }
  if (testYara && grouped) {
    const std::string count = std::to_string(held.size());
    WriteBullet(con, written.Umbrella + ": YARA rule matches " + count + " of " + count +
                         " files, those of every group");
  }
  if (written.Clamav != nullptr && !testClamav) {
    const std::string missing = ClamavLoadError();
    WriteBullet(con, missing.empty() ? "ClamAV check not available in this build"
                                     : "ClamAV check not available: " + missing);
  }
  return true;
}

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

// What the compiler warns of in the rule, each said on the console; under
// --fail-on-warnings a warning is a fatal error, as in yara itself.
std::vector<std::string> YaraWarnings(ConsoleState& con, RuleState& rules, const RuleJob& job,
                                      const std::string& text, CompiledYara& last,
                                      const std::vector<std::string>& withouts) {
  const CompiledYara& compiled = Compile(last, text, withouts);
  // A rule that does not compile is the self-test's to report.
  if (compiled.Rules == nullptr || compiled.Warnings.empty()) return {};
  const std::vector<std::string> warnings = compiled.Warnings;
  if (job.FailOnWarnings) {
    std::string error;
    // Compiled again with each warning an error, for the compiler's own words.
    YaraRules::Compile(text, error);
    DiscardAll(con, rules);
    FatalError(con,
               "YARA self-test failed, no rule files written: the YARA rule does not "
               "compile: " +
                   error);
  }
  for (const std::string& warning : warnings) WriteProblem(con, "Warning: YARA warns: " + warning);
  return warnings;
}

}  // namespace

void CreateRuleFiles(ConsoleState& con, RuleState& rules, const RuleFileNames& names,
                     bool overwrite) {
  CreateOne(con, rules.Yara, names.Yara, overwrite);
  CreateOne(con, rules.Clamav, names.Clamav, overwrite);
  CreateOne(con, rules.Peid, names.Peid, overwrite);
}

// The rule file that exists under the name, with `text` added behind it;
// `text` alone where none does.
std::string Appended(ConsoleState& con, RuleState& rules, RuleFile& file,
                     const std::vector<std::string>& names, const std::string& text) {
  if (con.System.entryType(file.Host) != EntryType::Regular) return text;
  int error = io::Ok;
  const std::vector<std::uint8_t> bytes = WholeFile(con.System, file.Host, error);
  if (error != io::Ok) {
    const std::string shown = file.Shown;
    DiscardAll(con, rules);
    CheckIo(con, error, shown);
  }
  std::string before(bytes.begin(), bytes.end());
  if (before.empty()) return text;
  // libclamav and peutils take a second rule of a name silently, and YARA's
  // own refusal would not say what to do.
  for (const std::string& name : names) {
    if (!file.Format->holdsRule(before, name)) continue;
    const std::string shown = file.Shown;
    DiscardAll(con, rules);
    FatalError(con, "The rule name " + name + " is taken in " + shown +
                        " already. Please give another with --rule-name.");
  }
  if (before.back() != '\n') before += '\n';
  if (file.Format->blankLineBetweenRules()) before += '\n';
  return before + text;
}

bool WantsSignature(const RuleState& rules, const RuleJob& job) {
  return rules.any() || job.Disasm;
}

namespace {
// The signature as the rules hold it: a YARA hex string no longer than YARA matches reliably.
Signature RuleSignature(Signature signature, const RuleState& rules) {
  if (signature.Tokens.size() > YaraHexLimit && rules.Yara.wanted()) {
    return CutSignature(std::move(signature), YaraHexLimit);
  }
  return signature;
}

// Whether the slots' walk bytes agree at `least` positions or more: no
// signature of theirs, nor of theirs and more files, holds a fixed byte
// where they differ, so fewer cannot make a strong one, and the signature
// need not be built.
bool AgreeOften(FileState& files, const std::vector<int>& slots, std::size_t least) {
  std::size_t length = files.Slot(slots.front()).WalkBytes.size();
  for (const int k : slots) length = std::min(length, files.Slot(k).WalkBytes.size());
  const std::vector<std::uint8_t>& first = files.Slot(slots.front()).WalkBytes;
  std::size_t agreeing = 0;
  for (std::size_t i = 0; i < length && agreeing < least; ++i) {
    const bool alike = std::all_of(slots.begin() + 1, slots.end(),
                                   [&](int k) { return files.Slot(k).WalkBytes[i] == first[i]; });
    if (alike) ++agreeing;
  }
  return agreeing >= least;
}

std::string PathList(FileState& files, const std::vector<int>& slots) {
  std::string list;
  for (const int k : slots) list += (list.empty() ? "" : ", ") + files.Slot(k).File.Name;
  return list;
}

// The inputs split into groups that each share a strong signature, each
// group's rule unit with its signature; none when no two files share one.
// Without --groups the groups are only named.
std::vector<RuleUnit> GroupUnits(ConsoleState& con, FileState& files, RuleState& rules,
                                 const RuleJob& job, const std::vector<FilePatches>& patches,
                                 const std::vector<InstructionCache*>& decoded,
                                 const std::string& refusal) {
  const auto fixedOf = [&](FileSet set) -> std::optional<std::size_t> {
    const std::vector<int> slots = SlotsOf(set);
    if (!AgreeOften(files, slots, StrongFixedBytes)) return std::nullopt;
    const RuleUnit unit = UnitOf(files, job, patches, decoded, slots);
    const FamilyInput family = FamilyOf(files, job, unit);
    // Programs of two modes may share bytes, but not code: no group.
    if (family.View.MixedModes) return 0;
    return RuleSignature(BuildFamilySignature(family).Tokens, rules).fixedCount();
  };
  const SignatureGroups groups = FindSignatureGroups(files.FileCount, fixedOf, StrongFixedBytes);
  if (groups.Groups.empty() || !job.Groups) {
    DiscardAll(con, rules);
    WriteProblem(con, refusal);
  }
  if (groups.Groups.empty()) return {};
  std::vector<RuleUnit> units;
  const std::string count = std::to_string(groups.Groups.size());
  WriteBullet(con, "The files fall into " + count +
                       " group(s) that each share a signature of at least " +
                       std::to_string(StrongFixedBytes) + " fixed bytes:");
  for (std::size_t g = 0; g < groups.Groups.size(); ++g) {
    RuleUnit unit = UnitOf(files, job, patches, decoded, SlotsOf(groups.Groups[g]));
    unit.Source.Group = "group " + std::to_string(g + 1) + " of " + count;
    WriteBullet(con, unit.Source.Group + ", " + std::to_string(groups.Fixed[g]) +
                         " fixed bytes: " + PathList(files, unit.Slots));
    units.push_back(std::move(unit));
  }
  for (const int k : SlotsOf(groups.LeftOut)) {
    WriteBullet(con, files.Slot(k).File.Name + " fits no group" +
                         (job.Groups ? ", left out of the rules" : ""));
    rules.Findings.LeftOut.push_back(files.Slot(k).File.Name);
  }
  for (const RuleUnit& unit : units) {
    GroupFindings& group = rules.Findings.Groups.emplace_back();
    for (const int k : unit.Slots) group.Files.push_back(files.Slot(k).File.Name);
  }
  if (!job.Groups) {
    WriteBullet(con, "--groups writes a rule for each group and one that matches any of them");
    return {};
  }
  for (std::size_t g = 0; g < units.size(); ++g) {
    RuleUnit& unit = units[g];
    FamilyInput family = FamilyOf(files, job, unit);
    family.FileTexts = job.FileTexts;
    const FamilySignature built = BuildFamilySignature(family);
    const std::string prefix = unit.Source.Group + ": ";
    for (const std::string& note : built.Notes) WriteBullet(con, prefix + note);
    for (const std::string& resync : built.Resyncs) VerboseBullet(con, prefix + resync);
    if (job.Disasm) {
      DosWrite(con, unit.Source.Group + ":");
      WriteNewLine(con);
      for (const std::string& line : DisasmLines(built.Tokens)) {
        DosWrite(con, line);
        WriteNewLine(con);
      }
    }
    unit.Tokens = RuleSignature(built.Tokens, rules);
    unit.Follow = built.Follow;
    rules.Findings.Groups[g].Written = unit.Tokens;
    rules.Findings.Groups[g].FileBytes = unit.Samples;
  }
  return units;
}

// Writes each unit's rules into the open rule files, with the rule for all
// groups behind theirs, checks them and reports on them.
void WriteUnits(ConsoleState& con, FileState& files, RuleState& rules, RuleJob& job,
                std::vector<RuleUnit>& units, bool grouped) {
  int code = io::Ok;
  std::vector<std::string> names;
  const auto fill = [&](RuleFile& file, const std::string& text) {
    if (!file.wanted()) return;
    const int result = Fill(file, job.Append ? Appended(con, rules, file, names, text) : text);
    if (code == io::Ok && result != io::Ok) {
      code = result;
      DiscardAll(con, rules);
      CheckIo(con, code, file.Shown);
    }
  };
  const std::vector<std::vector<std::uint8_t>> inputs = ReadInputs(con, files, rules);
  std::vector<std::string> paths, hashes;
  std::vector<int> held;
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    hashes.push_back(Sha256Hex(inputs[k].data(), inputs[k].size()));
    if (k < job.Source.Files.size()) job.Source.Files[k].Sha256 = hashes.back();
  }
  for (const RuleUnit& unit : units) {
    for (const int k : unit.Slots) {
      held.push_back(k);
      paths.push_back(files.Slot(k).File.Name);
    }
  }
  // An installed libcrypto that does not load leaves the hashes out: said, not hidden.
  const std::string unhashed = Sha256LoadError();
  if (!unhashed.empty()) WriteBullet(con, "Rules name their samples without SHA-256: " + unhashed);
  // The groups may be of two kinds of one format (PE32 and PE64).
  const auto kindOf = [&](const std::vector<int>& slots) {
    std::vector<std::string> kinds;
    for (const int k : slots) {
      std::string kind = KindLabel(job.Recipe.Kind, inputs[static_cast<std::size_t>(k - 1)]);
      if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) kinds.push_back(kind);
    }
    std::string joined;
    for (const std::string& kind : kinds) joined += (joined.empty() ? "" : "/") + kind;
    return joined;
  };
  job.Source.Kind = KindLabel(job.Recipe.Kind, inputs[static_cast<std::size_t>(held.front() - 1)]);
  if (job.Name.empty()) {
    std::vector<std::string> heldHashes;
    for (const int k : held) heldHashes.push_back(hashes[static_cast<std::size_t>(k - 1)]);
    job.Name = FamilyRuleName(paths, job.Source.Kind, heldHashes);
  }
  rules.Findings.RuleName = job.Name;
  rules.Findings.Sha256 = hashes;
  RuleSource all = job.Source;
  all.Kind = kindOf(held);
  all.Files.clear();
  for (const int k : held) all.Files.push_back(job.Source.Files[static_cast<std::size_t>(k - 1)]);
  const bool leaveOneOut = rules.Yara.wanted() && YaraAvailable();
  // The rules of all units, one after another in each format.
  std::vector<std::string> yaraTexts;
  std::string clamav, peid;
  std::vector<std::string> writtenNotes;
  CompiledYara last;
  for (std::size_t g = 0; g < units.size(); ++g) {
    RuleUnit& unit = units[g];
    unit.Name = grouped ? GroupRuleName(job.Name, g + 1) : job.Name;
    if (grouped) rules.Findings.Groups[g].RuleName = unit.Name;
    names.push_back(unit.Name);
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
    if (rules.Yara.wanted() && UsesPeReading(unit.Recipe)) {
      ChoosePeReading(files, unit, inputs, last, withouts);
    }
    if (rules.Yara.wanted()) AddTargetString(con, files, job, unit, inputs, grouped);
    std::vector<ClamavFile> seen;
    if (rules.Clamav.wanted()) {
      for (const int k : unit.Slots) {
        seen.push_back(
            ClamavFileOf(inputs[static_cast<std::size_t>(k - 1)], files.Slot(k).StartPosition));
      }
    }
    const RuleInputs made{unit.Name, unit.Tokens, unit.Recipe, unit.Source, seen};
    std::string text = rules.Yara.Format->render(made).Text;
    if (rules.Yara.wanted() && YaraAvailable()) {
      unit.Source.YaraWarnings = YaraWarnings(
          con, rules, job, text, last,
          unit.Source.Reading == reading.Reading ? withouts : std::vector<std::string>{});
      if (!unit.Source.YaraWarnings.empty()) text = rules.Yara.Format->render(made).Text;
    }
    yaraTexts.push_back(text);
    // The other formats' rules, each made before any file is written.
    for (RuleFile* file : {&rules.Clamav, &rules.Peid}) {
      if (!file->wanted()) continue;
      const RenderedRule rule = file->Format->render(made);
      if (!rule.Refusal.empty()) {
        DiscardAll(con, rules);
        FatalError(con, rule.Refusal);
      }
      for (const std::string& note : rule.Made) WriteBullet(con, unit.prefix(grouped) + note);
      for (const std::string& note : rule.Written) {
        writtenNotes.push_back(unit.prefix(grouped) + note);
      }
      std::string& joined = file == &rules.Clamav ? clamav : peid;
      const bool blank = file->Format->blankLineBetweenRules() && !joined.empty();
      joined += (blank ? "\n" : "") + rule.Text;
    }
  }
  const std::vector<std::string> groupNames = names;
  // The rules of all units, the rule for all groups behind them.
  const auto yaraFile = [&] {
    std::string text;
    for (const std::string& rule : yaraTexts) text += (text.empty() ? "" : "\n") + rule;
    if (grouped) text += "\n" + YaraUmbrellaText(job.Name, groupNames, job.Recipe, all);
    return text;
  };
  std::string yara = yaraFile();
  if (grouped) names.push_back(job.Name);
  // The goodware is scanned before the files are written, so that each YARA
  // rule can carry its counts; the meta lines change nothing it matches, and
  // the self-test still checks the rule file as written.
  GoodwareCheck goodware;
  if (!job.GoodwarePaths.empty()) {
    goodware = CheckGoodware(con.System, rules.Yara.wanted() ? &yara : nullptr,
                             rules.Clamav.wanted() ? &clamav : nullptr, job.GoodwarePaths);
  }
  if (goodware.Yara) {
    const auto counted = [&](RuleSource& source, const std::string& name) {
      source.Goodware = {YaraHits(goodware.Result, name), goodware.Result.Files,
                         GoodwareSetDigest(goodware.Result)};
    };
    for (std::size_t g = 0; g < units.size(); ++g) {
      RuleUnit& unit = units[g];
      counted(unit.Source, unit.Name);
      yaraTexts[g] =
          rules.Yara.Format->render({unit.Name, unit.Tokens, unit.Recipe, unit.Source, {}}).Text;
    }
    counted(all, job.Name);
    yara = yaraFile();
  }
  fill(rules.Yara, yara);
  if (rules.Yara.wanted()) rules.Findings.YaraText = yara;
  fill(rules.Clamav, clamav);
  fill(rules.Peid, peid);
  for (const std::string& note : writtenNotes) WriteBullet(con, note);
  rules.Findings.ClamavText = clamav;
  rules.Findings.PeidText = peid;
  // Each rule as its engine will read it: the file under its temporary name.
  const std::string yaraWritten = WrittenText(con, rules, rules.Yara, yara);
  const std::string clamavWritten = WrittenText(con, rules, rules.Clamav, clamav);
  const WrittenRules written{&inputs, rules.Yara.Host.empty() ? nullptr : &yaraWritten,
                             rules.Clamav.Host.empty() ? nullptr : &clamavWritten,
                             grouped ? job.Name : std::string()};
  if (!SelfTest(con, files, rules, written, units, last)) return;
  {
    // A break waits until the rules of the run are in place, so that it
    // leaves all of them or none.
    const BreakHold hold(con.System);
    CommitAll(con, rules);
  }
  if (!job.GoodwarePaths.empty()) {
    const std::vector<std::string> signatures(names.begin(), names.begin() + units.size());
    rules.Findings.GoodwareVerdicts = GoodwareVerdicts(goodware, names, signatures);
    ReportGoodware(con, goodware, rules.Findings.GoodwareVerdicts);
    rules.Findings.Goodware = goodware;
  }
  for (const RuleUnit& unit : units) WarnIfWeak(con, unit.Tokens);
  if (rules.Yara.Host.empty() || !YaraAvailable()) return;
  for (std::size_t g = 0; g < units.size(); ++g) {
    const RuleUnit& unit = units[g];
    if (unit.Slots.size() < LeaveOneOutFiles) continue;
    LeaveOneOutResult result;
    if (last.Text == yara && !last.Extra.empty()) {
      std::vector<YaraScan> scans;
      for (const int k : unit.Slots) {
        const auto i = static_cast<std::size_t>(k - 1);
        scans.push_back(ScanInput(last, i, inputs[i]));
      }
      result = LeaveOneOutVerdict(files, unit.Slots, last.Extra, scans);
    } else {
      // The rules' compiled tables go before the leave-one-out ruleset's are
      // built, so that the run holds one set at a time.
      last = CompiledYara{};
      result = LeaveOneOut(files, unit.Slots,
                           LeaveOneOutRules(files, unit.Slots, unit.Recipe, unit.Source,
                                            unit.Patches, FamilyOf(files, job, unit)),
                           inputs);
    }
    ReportLeaveOneOut(con, unit.prefix(grouped), result,
                      GoodwareBeside(rules.Findings.GoodwareVerdicts, unit.Name));
    if (grouped) {
      rules.Findings.Groups[g].LeaveOneOut = result;
    } else {
      rules.Findings.LeaveOneOut = result;
    }
  }
  // The scans count every match: a ruleset of the rules alone. The self-test
  // compiled this very text, so it compiles.
  if (!last.Extra.empty()) last = CompiledYara{};
  if (!job.ScanPaths.empty()) ScanWithRule(con, files, rules, job, *Compile(last, yara).Rules);
}
}  // namespace

void WriteRules(ConsoleState& con, FileState& files, RuleState& rules, RuleJob job) {
  if (!WantsSignature(rules, job)) return;
  if (rules.Yara.wanted() && MacroCommandCount(job.Recipe) > YaraMacroCommandLimit) {
    DiscardAll(con, rules);
    WriteProblem(con, "No rules written: a YARA condition follows at most " +
                          std::to_string(YaraMacroCommandLimit) +
                          " macro commands, the macro has " +
                          std::to_string(MacroCommandCount(job.Recipe)));
    return;
  }
  if (rules.Yara.wanted() && ObjectTableLookups(job.Recipe) > YaraObjectTableLookupLimit) {
    DiscardAll(con, rules);
    WriteProblem(con, "No rules written: a YARA condition looks up at most " +
                          std::to_string(YaraObjectTableLookupLimit) +
                          " RVAs in the object table, this start needs " +
                          std::to_string(ObjectTableLookups(job.Recipe)));
    return;
  }
  std::size_t walked = 0;
  std::vector<int> slots;
  for (int k = 1; k <= files.FileCount; ++k) {
    slots.push_back(k);
    walked = std::max(walked, files.Slot(k).WalkBytes.size());
  }
  std::vector<FilePatches> patches;
  if (job.RelocationWildcards) patches = ReadPatches(con.System, files, walked);
  for (std::size_t k = 0; k < patches.size(); ++k) {
    if (patches[k].Damage.empty()) continue;
    WriteProblem(con, files.Slot(static_cast<int>(k + 1)).File.Name +
                          ": relocation table ignored, " + patches[k].Damage);
  }
  const CodeView view = ReadCodeView(files, job.Recipe);
  // The rule, the groups' and the leave-one-out rules read the same files:
  // each is decoded once.
  std::vector<InstructionCache> caches;
  std::vector<InstructionCache*> decoded;
  if (view.Mode && job.OperandMasks) {
    caches.reserve(slots.size());
    for (const int k : slots) {
      decoded.push_back(&caches.emplace_back(files.Slot(k).WalkBytes, *view.Mode));
    }
  }
  RuleUnit whole = UnitOf(files, job, patches, decoded, slots);
  FamilyInput family = FamilyOf(files, job, whole);
  family.FileTexts = job.FileTexts;
  FamilySignature built = BuildFamilySignature(family);
  for (const std::string& note : built.Notes) WriteBullet(con, note);
  for (const std::string& resync : built.Resyncs) VerboseBullet(con, resync);
  Signature signature = std::move(built.Tokens);
  if (job.Disasm) {
    for (const std::string& line : DisasmLines(signature)) {
      DosWrite(con, line);
      WriteNewLine(con);
    }
    for (const std::string& line : WildcardReasonLines(signature)) VerboseDetail(con, line);
  }
  rules.Findings.Written = signature;
  rules.Findings.FileBytes = whole.Samples;
  if (!rules.any()) return;
  if (signature.Tokens.size() > YaraHexLimit && rules.Yara.wanted()) {
    WriteBullet(con, "Signature cut to " + std::to_string(YaraHexLimit) +
                         " bytes, the longest hex string YARA matches reliably");
  }
  signature = RuleSignature(std::move(signature), rules);
  rules.Findings.Written = signature;
  std::vector<RuleUnit> units;
  const bool grouped = signature.fixedCount() < MinimumFixedBytes;
  if (grouped) {
    units = GroupUnits(con, files, rules, job, patches, decoded,
                       "No rules written: the signature has " +
                           std::to_string(signature.fixedCount()) + " fixed byte(s), at least " +
                           std::to_string(MinimumFixedBytes) + " are needed");
    if (units.empty()) return;
  } else {
    if (job.Groups)
      WriteBullet(con,
                  "--groups: the files share a signature, one rule is written for all of them");
    whole.Tokens = std::move(signature);
    whole.Follow = built.Follow;
    units.push_back(std::move(whole));
  }
  WriteUnits(con, files, rules, job, units, grouped);
}

void DiscardUnfinishedRules(ConsoleState&, RuleState& rules) {
  for (RuleFile* file : {&rules.Yara, &rules.Clamav, &rules.Peid}) {
    if (!file->Finished) Discard(*file);
  }
}

}  // namespace corvelan
