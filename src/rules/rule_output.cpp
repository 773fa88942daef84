#include "rules/rule_output.h"

#include <algorithm>
#include <vector>

#include "platform/dos_paths.h"
#include "rules/signature.h"
#include "rules/yara_engine.h"

namespace corvelan {

namespace {
void CreateOne(ConsoleState& con, RuleFile& file, const std::string& shown, bool overwrite) {
  if (shown.empty()) return;
  file.Shown = shown;
  // A long option's value is a host path as the shell gave it.
  file.Host = AbsoluteHostPath(con.System, shown);
  // Exclusive creation keeps an existing file the earlier check could not
  // open from being truncated.
  const int code = con.System.create(file.Host, !overwrite, file.Id);
  if (code != io::Ok && !overwrite && con.System.entryType(file.Host)) {
    FatalError(con, "The output file " + shown + " already exists.");
  }
  CheckIo(con, code, shown);
  file.Open = true;
}

// The file's text written and the file closed; the first failure's code.
int Fill(ConsoleState& con, RuleFile& file, const std::string& text) {
  const int code = con.System.write(file.Id, text.data(), text.size());
  con.System.close(file.Id);
  file.Open = false;
  return code;
}

void Discard(ConsoleState& con, RuleFile& file) {
  if (file.Open) con.System.close(file.Id);
  file.Open = false;
  // Only a file of ours is removed, never a device such as /dev/null.
  if (!file.Host.empty() && !file.Finished &&
      con.System.entryType(file.Host) == EntryType::Regular) {
    con.System.remove(file.Host);
  }
  file.Host.clear();
}

void DiscardAll(ConsoleState& con, RuleState& rules) {
  for (RuleFile* file : {&rules.Yara, &rules.Clamav, &rules.Peid}) Discard(con, *file);
}

// Why the YARA rule fails for one of the files, or "" when it matches
// there at the file's start position plus the front trim.
std::string CheckFile(const YaraRules& compiled, const std::string& name, TCVLFile& file,
                      std::int64_t expected) {
  std::vector<std::uint8_t> data(static_cast<std::size_t>(std::max(file.Size, 0)));
  if (file.readUnchecked(0, data.data(), data.size()) != data.size()) {
    return "cannot read " + file.Name + " again";
  }
  const YaraScan scan = compiled.scanBuffer(data.data(), data.size());
  if (!scan.Error.empty()) return "scanning " + file.Name + ": " + scan.Error;
  const auto match = std::find_if(scan.Matches.begin(), scan.Matches.end(),
                                  [&](const YaraMatch& m) { return m.Rule == name; });
  const auto at = [&]() -> std::vector<std::int64_t> {
    if (match == scan.Matches.end()) return {};
    const auto offsets = match->Offsets.find("$sig");
    return offsets == match->Offsets.end() ? std::vector<std::int64_t>{} : offsets->second;
  }();
  if (std::find(at.begin(), at.end(), expected) != at.end()) return "";
  return "the YARA rule does not match " + file.Name + " at offset " + std::to_string(expected);
}

void SelfTest(ConsoleState& con, FileState& files, RuleState& rules, const std::string& name,
              const std::string& text, std::int32_t frontTrim) {
  if (!YaraAvailable()) {
    WriteBullet(con, "YARA self-test unavailable: this build has no libyara");
    return;
  }
  std::string reason;
  const auto compiled = YaraRules::Compile(text, reason);
  if (compiled != nullptr) {
    for (int k = 1; k <= files.FileCount && reason.empty(); ++k) {
      FileSlot& slot = files.Slot(k);
      reason = CheckFile(*compiled, name, slot.File, std::int64_t{slot.StartPosition} + frontTrim);
    }
  } else {
    reason = "the YARA rule does not compile: " + reason;
  }
  if (!reason.empty()) {
    DiscardAll(con, rules);
    FatalError(con, "YARA self-test failed, no rule files written: " + reason);
  }
  const std::string count = std::to_string(files.FileCount);
  WriteBullet(con,
              "YARA rule matches " + count + " of " + count + " files at their start positions");
}
}  // namespace

void CreateRuleFiles(ConsoleState& con, RuleState& rules, const RuleFileNames& names,
                     bool overwrite) {
  CreateOne(con, rules.Yara, names.Yara, overwrite);
  CreateOne(con, rules.Clamav, names.Clamav, overwrite);
  CreateOne(con, rules.Peid, names.Peid, overwrite);
}

void WriteRules(ConsoleState& con, FileState& files, RuleState& rules, const RuleJob& job) {
  if (!rules.any()) return;
  std::vector<std::vector<std::uint8_t>> samples;
  std::vector<std::int32_t> starts;
  for (int k = 1; k <= files.FileCount; ++k) {
    samples.push_back(files.Slot(k).WalkBytes);
    starts.push_back(files.Slot(k).StartPosition);
  }
  Signature signature = BuildSignature({.Files = samples, .Form = WildcardForm::Nibbles});
  if (signature.Tokens.size() > YaraHexLimit && rules.Yara.Open) {
    signature = CutSignature(std::move(signature), YaraHexLimit);
    WriteBullet(con, "Signature cut to " + std::to_string(YaraHexLimit) +
                         " bytes, the longest hex string YARA matches reliably");
  }
  if (signature.fixedCount() < MinimumFixedBytes) {
    DiscardAll(con, rules);
    WriteBullet(con, "No rules written: the signature has " +
                         std::to_string(signature.fixedCount()) + " fixed byte(s), at least " +
                         std::to_string(MinimumFixedBytes) + " are needed");
    return;
  }
  int code = io::Ok;
  const auto fill = [&](RuleFile& file, const std::string& text) {
    if (!file.Open) return;
    const int result = Fill(con, file, text);
    if (code == io::Ok && result != io::Ok) {
      code = result;
      DiscardAll(con, rules);
      CheckIo(con, code, file.Shown);
    }
  };
  const std::string yara = YaraRuleText(job.Name, signature, job.Recipe, job.Source);
  fill(rules.Yara, yara);
  if (rules.Clamav.Open) {
    const ClamavRule clamav = ClamavRuleText(job.Name, signature, job.Recipe, starts);
    fill(rules.Clamav, clamav.Line);
    if (!clamav.Anchoring.empty()) WriteBullet(con, clamav.Anchoring);
  }
  if (rules.Peid.Open) {
    Signature whole = BuildSignature({.Files = samples, .Form = WildcardForm::WholeBytes});
    if (whole.Tokens.size() > signature.Tokens.size()) {
      whole = CutSignature(std::move(whole), signature.Tokens.size());
    }
    fill(rules.Peid, PeidRuleText(job.Name, whole, job.Recipe));
  }
  if (!rules.Yara.Host.empty()) SelfTest(con, files, rules, job.Name, yara, signature.FrontTrim);
  for (RuleFile* file : {&rules.Yara, &rules.Clamav, &rules.Peid}) file->Finished = true;
}

void DiscardUnfinishedRules(ConsoleState& con, RuleState& rules) {
  for (RuleFile* file : {&rules.Yara, &rules.Clamav, &rules.Peid}) {
    if (!file->Finished) Discard(con, *file);
  }
}

}  // namespace corvelan
