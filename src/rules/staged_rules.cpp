/*
 * Takes a rule file from an open temporary file to its final name, or removes it. CreateRuleFile
 * fills in Shown and Host, which the later steps rely on to look up an existing file and to word
 * errors. Staging, reading back and committing return a RuleFileFailure instead of ending the run;
 * ReportRuleFileFailure turns that value into the line that does.
 */
#include "rules/staged_rules.h"

#include "compare/output_file.h"
#include "exe/byte_source.h"
#include "platform/dos_paths.h"

namespace corvelan {

void CreateRuleFile(ConsoleState& con, RuleFile& file, const std::string& shown, bool overwrite,
                    bool append) {
  // With no name given, the file keeps its defaults and nothing is opened.
  if (shown.empty()) return;
  file.Shown = shown;
  // A long option's value is a host path as the shell gave it.
  file.Host = AbsoluteHostPath(con.System, shown);
  // A file the earlier check could not open exists all the same.
  if (!overwrite && con.System.entryType(file.Host)) OutputFileExists(con, shown);
  // Runs before the open below, so refused rules end the run before a temporary file is made.
  if (append && con.System.entryType(file.Host) == EntryType::Regular) {
    int error = io::Ok;
    const std::vector<std::uint8_t> bytes = WholeFile(con.System, file.Host, error);
    CheckIo(con, error, shown);
    // An empty file is written as if new, as the append does.
    const std::string refusal =
        bytes.empty() ? std::string()
                      : file.Format->refusalOf(std::string(bytes.begin(), bytes.end()));
    if (!refusal.empty()) FatalError(con, "The existing rules of " + shown + " " + refusal);
  }
  CheckIo(con, file.File.open(con.System, file.Host, overwrite), shown);
}

std::vector<std::uint8_t> WholeFile(Platform& system, const std::string& path, int& error) {
  PlatformFileSource file(system, path);
  std::vector<std::uint8_t> data;
  error = file.openResult();
  if (error != io::Ok) return data;
  data.resize(static_cast<std::size_t>(file.size()));
  if (file.readAt(0, data.data(), data.size()) != data.size()) {
    // A short read can come without a code of its own; it must still count as a failure, or
    // callers would take part of a file for the whole.
    error = file.readError() != io::Ok ? file.readError() : io::DiskReadError;
  }
  return data;
}

namespace {
RuleFileFailure IoFailure(int code, const std::string& shown) {
  RuleFileFailure failure;
  failure.Code = code;
  failure.Shown = shown;
  return failure;
}

// The rule file that exists under the name, with `text` added behind it;
// `text` alone where none does.
std::string Appended(Platform& system, const RuleFile& file, const std::vector<std::string>& names,
                     const std::string& text, RuleFileFailure& failure) {
  // A name that is free, or that is no regular file, has nothing to put in front.
  if (system.entryType(file.Host) != EntryType::Regular) return text;
  int error = io::Ok;
  const std::vector<std::uint8_t> bytes = WholeFile(system, file.Host, error);
  if (error != io::Ok) {
    failure = IoFailure(error, file.Shown);
    return {};
  }
  std::string before(bytes.begin(), bytes.end());
  if (before.empty()) return text;
  // libclamav and peutils take a second rule of a name silently, and YARA's
  // own refusal would not say what to do.
  for (const std::string& name : names) {
    // One name already taken is enough to give up; nothing has been written at this point.
    if (!file.Format->holdsRule(before, name)) continue;
    failure.Fatal = "The rule name " + name + " is taken in " + file.Shown +
                    " already. Please give another with --rule-name.";
    return {};
  }
  // Keeps the first new rule off the last old line. Old text ending in "}" becomes "}" and one
  // line break, or two where the format wants a blank line between rules.
  if (before.back() != '\n') before += '\n';
  if (file.Format->blankLineBetweenRules()) before += '\n';
  return before + text;
}
}  // namespace

RuleFileFailure StageRuleFile(Platform& system, RuleFile& file, const std::string& text,
                              bool append, const std::vector<std::string>& names) {
  RuleFileFailure failure;
  // The whole content is built before the first write, so a failed append leaves the temporary
  // file without any of it.
  const std::string whole = append ? Appended(system, file, names, text, failure) : text;
  if (failure.failed()) return failure;
  file.File.write(whole.data(), whole.size());
  // The outcome of the write is taken from here.
  const int code = file.File.finish();
  if (code != io::Ok) failure = IoFailure(code, file.Shown);
  return failure;
}

std::string ReadBackRuleFile(Platform& system, const RuleFile& file, const std::string& text,
                             RuleFileFailure& failure) {
  const std::string& path = file.File.checkPath();
  // An empty check path means there is no file to read again, so the caller's text stands in for
  // it.
  if (!file.wanted() || path.empty()) return text;
  int error = io::Ok;
  const std::vector<std::uint8_t> bytes = WholeFile(system, path, error);
  // Set only on an error and otherwise left as it came, so callers look at it before using the
  // returned text.
  if (error != io::Ok) failure = IoFailure(error, file.Shown);
  return std::string(bytes.begin(), bytes.end());
}

RuleFileFailure CommitRuleFiles(const std::vector<RuleFile*>& files) {
  // Stops at the first failure. If the second of three files fails, the first is in place with
  // Finished set and the third is still staged, so DiscardRuleFile can be called on all three.
  for (RuleFile* file : files) {
    if (!file->wanted()) continue;
    const int result = file->File.commit();
    if (result == io::Ok) {
      file->Finished = true;
      continue;
    }
    RuleFileFailure failure = IoFailure(result, file->Shown);
    // Denied access without replacing may mean that the name was taken since the file was created;
    // Target lets ReportRuleFileFailure look.
    if (result == io::AccessDenied && !file->File.replaces()) failure.Target = file->File.target();
    return failure;
  }
  return {};
}

void DiscardRuleFile(RuleFile& file) {
  if (file.Finished) return;
  file.File.discard();
  file.Host.clear();
}

void ReportRuleFileFailure(ConsoleState& con, const RuleFileFailure& failure) {
  // Comes first because a Fatal line travels with Code at io::Ok, which CheckIo could not report.
  if (!failure.Fatal.empty()) FatalError(con, failure.Fatal);
  // If nothing exists under the target, the denial had another cause and the I/O line below
  // reports it.
  if (!failure.Target.empty() && con.System.entryType(failure.Target)) {
    OutputFileExists(con, failure.Shown);
  }
  CheckIo(con, failure.Code, failure.Shown);
}

}  // namespace corvelan
