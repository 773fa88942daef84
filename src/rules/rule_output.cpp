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
#include "platform/dos_paths.h"
#include "rules/code_view.h"
#include "rules/family_signature.h"
#include "rules/goodware.h"
#include "rules/goodware_report.h"
#include "rules/leave_one_out.h"
#include "rules/patched_positions.h"
#include "rules/rule_name.h"
#include "rules/signature.h"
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

void ReportLeaveOneOut(ConsoleState& con, const LeaveOneOutResult& result,
                       const std::string& goodware) {
  WriteBullet(con, "leave-one-out: " + std::to_string(result.Matched) + " of " +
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

struct WrittenRules {
  std::string Name;
  const std::vector<std::vector<std::uint8_t>>* Inputs = nullptr;
  const std::string* Yara = nullptr;    // null: no YARA rule written
  const std::string* Clamav = nullptr;  // null: no ClamAV signature written
  std::int32_t FrontTrim = 0;
};

// Each rule written loaded by its engine and matched against every input.
// False when no rule files are left, the reason reported.
bool SelfTest(ConsoleState& con, FileState& files, RuleState& rules, const WrittenRules& written,
              CompiledYara& last) {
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
  for (int k = 1; k <= files.FileCount && check.Reason.empty() && (yara || clamav); ++k) {
    FileSlot& slot = files.Slot(k);
    const std::int64_t offset = std::int64_t{slot.StartPosition} + written.FrontTrim;
    const auto i = static_cast<std::size_t>(k - 1);
    check = CheckFile(yara, clamav.get(), written.Name, i, slot.File.Name, (*written.Inputs)[i],
                      offset);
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
  if (!check.Reason.empty()) {
    DiscardAll(con, rules);
    FatalError(con, check.Engine + " self-test failed, no rule files written: " + check.Reason);
  }
  const std::string count = std::to_string(files.FileCount);
  if (testYara) {
    WriteBullet(con,
                "YARA rule matches " + count + " of " + count + " files at their start positions");
  }
  if (testClamav) WriteBullet(con, "ClamAV signature matches " + count + " of " + count + " files");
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
void ChoosePeReading(FileState& files, const RuleJob& job, const Signature& signature,
                     const std::vector<std::vector<std::uint8_t>>& inputs, RuleSource& source,
                     CompiledYara& last, const std::vector<std::string>& withouts) {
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
      Compile(last, YaraRuleText(job.Name, signature, job.Recipe, module), withouts);
  for (std::size_t k = 0; compiled.Rules != nullptr && k < inputs.size(); ++k) {
    const FileSlot& slot = files.Slot(static_cast<int>(k + 1));
    const std::int64_t start = std::int64_t{slot.StartPosition} + signature.FrontTrim;
    if (!MatchAt(ScanInput(compiled, k, inputs[k]), job.Name, slot.File.Name, start).empty()) {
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
std::string Appended(ConsoleState& con, RuleState& rules, RuleFile& file, const std::string& name,
                     const std::string& text) {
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
  if (file.Format->holdsRule(before, name)) {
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
  std::vector<std::vector<std::uint8_t>> samples;
  std::vector<std::int32_t> starts;
  std::size_t walked = 0;
  for (int k = 1; k <= files.FileCount; ++k) {
    samples.push_back(files.Slot(k).WalkBytes);
    starts.push_back(files.Slot(k).StartPosition);
    walked = std::max(walked, files.Slot(k).WalkBytes.size());
  }
  std::vector<FilePatches> patches;
  if (job.RelocationWildcards) patches = ReadPatches(con.System, files, walked);
  for (std::size_t k = 0; k < patches.size(); ++k) {
    if (patches[k].Damage.empty()) continue;
    WriteProblem(con, files.Slot(static_cast<int>(k + 1)).File.Name +
                          ": relocation table ignored, " + patches[k].Damage);
  }
  const std::vector<bool> patched = AnyPatched(patches);
  const CodeView view = ReadCodeView(files, job.Recipe);
  // The rule and the leave-one-out rules read the same files: each is decoded once.
  std::vector<InstructionCache> caches;
  std::vector<InstructionCache*> decoded;
  if (view.Mode && job.OperandMasks) {
    caches.reserve(samples.size());
    for (const std::vector<std::uint8_t>& sample : samples) {
      decoded.push_back(&caches.emplace_back(sample, *view.Mode));
    }
  }
  const FamilyInput family{.Files = samples,
                           .View = view,
                           .Patched = patched,
                           .OperandMasks = job.OperandMasks,
                           .BlockEnd = job.BlockEnd,
                           .Macro = job.Source.Macro,
                           .Kind = job.Recipe.Kind,
                           .FileTexts = job.FileTexts,
                           .Decoded = decoded};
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
  rules.Findings.FileBytes = samples;
  if (!rules.any()) return;
  if (signature.Tokens.size() > YaraHexLimit && rules.Yara.wanted()) {
    signature = CutSignature(std::move(signature), YaraHexLimit);
    WriteBullet(con, "Signature cut to " + std::to_string(YaraHexLimit) +
                         " bytes, the longest hex string YARA matches reliably");
  }
  if (signature.fixedCount() < MinimumFixedBytes) {
    DiscardAll(con, rules);
    WriteProblem(con, "No rules written: the signature has " +
                          std::to_string(signature.fixedCount()) + " fixed byte(s), at least " +
                          std::to_string(MinimumFixedBytes) + " are needed");
    return;
  }
  int code = io::Ok;
  const auto fill = [&](RuleFile& file, const std::string& text) {
    if (!file.wanted()) return;
    const int result = Fill(file, job.Append ? Appended(con, rules, file, job.Name, text) : text);
    if (code == io::Ok && result != io::Ok) {
      code = result;
      DiscardAll(con, rules);
      CheckIo(con, code, file.Shown);
    }
  };
  rules.Findings.Written = signature;
  const std::vector<std::vector<std::uint8_t>> inputs = ReadInputs(con, files, rules);
  RuleSource source = job.Source;
  std::vector<std::string> paths, hashes;
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    paths.push_back(files.Slot(static_cast<int>(k + 1)).File.Name);
    hashes.push_back(Sha256Hex(inputs[k].data(), inputs[k].size()));
    if (k < source.Files.size()) source.Files[k].Sha256 = hashes.back();
  }
  // An installed libcrypto that does not load leaves the hashes out: said, not hidden.
  const std::string unhashed = Sha256LoadError();
  if (!unhashed.empty()) WriteBullet(con, "Rules name their samples without SHA-256: " + unhashed);
  source.Kind = KindLabel(job.Recipe.Kind, inputs.front());
  if (job.Name.empty()) job.Name = FamilyRuleName(paths, source.Kind, hashes);
  rules.Findings.RuleName = job.Name;
  rules.Findings.Sha256 = hashes;
  if (job.RelocationWildcards) source.RelocatedWildcards = PatchedInside(patched, signature);
  const bool leaveOneOut =
      rules.Yara.wanted() && YaraAvailable() && files.FileCount >= LeaveOneOutFiles;
  // The rules made without each file, read as the rule reads its start
  // where the pe module is tried: compiled with the rule, they need no
  // ruleset and no scans of their own.
  RuleSource reading = source;
  if (UsesPeReading(job.Recipe)) reading.Reading = PeReading::Module;
  const std::vector<std::string> withouts =
      leaveOneOut ? LeaveOneOutRules(files, job.Recipe, reading, patches, family)
                  : std::vector<std::string>{};
  CompiledYara last;
  if (rules.Yara.wanted() && UsesPeReading(job.Recipe)) {
    ChoosePeReading(files, job, signature, inputs, source, last, withouts);
  }
  std::vector<ClamavFile> seen;
  if (rules.Clamav.wanted()) {
    for (std::size_t k = 0; k < inputs.size(); ++k)
      seen.push_back(ClamavFileOf(inputs[k], starts[k]));
  }
  const RuleInputs made{job.Name, signature, job.Recipe, source, seen};
  std::string yara = rules.Yara.Format->render(made).Text;
  if (rules.Yara.wanted() && YaraAvailable()) {
    source.YaraWarnings =
        YaraWarnings(con, rules, job, yara, last,
                     source.Reading == reading.Reading ? withouts : std::vector<std::string>{});
    if (!source.YaraWarnings.empty()) yara = rules.Yara.Format->render(made).Text;
  }
  // The other formats' rules, each made before any file is written.
  std::vector<std::pair<RuleFile*, RenderedRule>> rendered;
  for (RuleFile* file : {&rules.Clamav, &rules.Peid}) {
    if (!file->wanted()) continue;
    RenderedRule rule = file->Format->render(made);
    if (!rule.Refusal.empty()) {
      DiscardAll(con, rules);
      FatalError(con, rule.Refusal);
    }
    for (const std::string& note : rule.Made) WriteBullet(con, note);
    rendered.emplace_back(file, std::move(rule));
  }
  const auto text = [&](const RuleFile& file) {
    const auto found = std::find_if(rendered.begin(), rendered.end(),
                                    [&](const auto& rule) { return rule.first == &file; });
    return found == rendered.end() ? std::string() : found->second.Text;
  };
  const std::string clamav = text(rules.Clamav);
  // The goodware is scanned before the files are written, so that the YARA
  // rule can carry its counts; the meta lines change nothing it matches, and
  // the self-test still checks the rule file as written.
  GoodwareCheck goodware;
  if (!job.GoodwarePaths.empty()) {
    goodware = CheckGoodware(con.System, rules.Yara.wanted() ? &yara : nullptr,
                             rules.Clamav.wanted() ? &clamav : nullptr, job.GoodwarePaths);
  }
  if (goodware.Yara) {
    source.Goodware = {YaraHits(goodware.Result, job.Name), goodware.Result.Files,
                       GoodwareSetDigest(goodware.Result)};
    yara = rules.Yara.Format->render(made).Text;
  }
  fill(rules.Yara, yara);
  if (rules.Yara.wanted()) rules.Findings.YaraText = yara;
  for (auto& [file, rule] : rendered) {
    fill(*file, rule.Text);
    for (const std::string& note : rule.Written) WriteBullet(con, note);
  }
  rules.Findings.ClamavText = clamav;
  rules.Findings.PeidText = text(rules.Peid);
  // Each rule as its engine will read it: the file under its temporary name.
  const std::string yaraWritten = WrittenText(con, rules, rules.Yara, yara);
  const std::string clamavWritten = WrittenText(con, rules, rules.Clamav, clamav);
  const WrittenRules written{job.Name, &inputs, rules.Yara.Host.empty() ? nullptr : &yaraWritten,
                             rules.Clamav.Host.empty() ? nullptr : &clamavWritten,
                             signature.FrontTrim};
  if (!SelfTest(con, files, rules, written, last)) return;
  {
    // A break waits until the rules of the run are in place, so that it
    // leaves all of them or none.
    const BreakHold hold(con.System);
    CommitAll(con, rules);
  }
  if (!job.GoodwarePaths.empty()) {
    rules.Findings.GoodwareVerdicts = GoodwareVerdicts(goodware, job.Name);
    ReportGoodware(con, goodware, rules.Findings.GoodwareVerdicts, job.Name);
    rules.Findings.Goodware = goodware;
  }
  WarnIfWeak(con, signature);
  if (rules.Yara.Host.empty() || !YaraAvailable()) return;
  if (leaveOneOut) {
    if (last.Text == yara && !last.Extra.empty()) {
      std::vector<YaraScan> scans;
      for (std::size_t k = 0; k < inputs.size(); ++k)
        scans.push_back(ScanInput(last, k, inputs[k]));
      rules.Findings.LeaveOneOut = LeaveOneOutVerdict(files, last.Extra, scans);
    } else {
      // The rule's compiled tables go before the leave-one-out ruleset's are
      // built, so that the run holds one set at a time.
      last = CompiledYara{};
      rules.Findings.LeaveOneOut =
          LeaveOneOut(files, LeaveOneOutRules(files, job.Recipe, source, patches, family), inputs);
    }
    ReportLeaveOneOut(con, *rules.Findings.LeaveOneOut,
                      GoodwareBeside(rules.Findings.GoodwareVerdicts));
  }
  // The scans count every match: a ruleset of the rule alone. The self-test
  // compiled this very text, so it compiles.
  if (!last.Extra.empty()) last = CompiledYara{};
  if (!job.ScanPaths.empty()) ScanWithRule(con, files, rules, job, *Compile(last, yara).Rules);
}

void DiscardUnfinishedRules(ConsoleState&, RuleState& rules) {
  for (RuleFile* file : {&rules.Yara, &rules.Clamav, &rules.Peid}) {
    if (!file->Finished) Discard(*file);
  }
}

}  // namespace corvelan
