// The rule files of a run: created under a temporary name before the
// comparison (so that a path that cannot be written ends the run before the
// work), filled, read back for the engines, and renamed into place only when
// every rule passed; removed on every ending that leaves them unfinished.
#pragma once

#include <string>
#include <vector>

#include "outputs/staged_file.h"
#include "platform/platform.h"
#include "rules/rule_format.h"
#include "support/console.h"

namespace corvelan {

struct RuleFile {
  explicit RuleFile(const RuleFormat& format) : Format(&format) {}
  const RuleFormat* Format;
  std::string Shown;  // as the user named it
  std::string Host;
  // Under a temporary name until it is written, checked and renamed into place.
  StagedFile File;
  bool Finished = false;  // in place under its name
  bool wanted() const { return File.pending(); }
};

// Why the rule files could not be staged or put in place: an I/O code on one
// of them, or a fatal error line.
struct RuleFileFailure {
  int Code = io::Ok;
  std::string Shown;  // the file, as the user named it
  std::string Fatal;  // with Code io::Ok: the line that ends the run
  // Without /OVER, where a file that took the name meanwhile is kept.
  std::string Target;
  bool failed() const { return Code != io::Ok || !Fatal.empty(); }
};

// Creates the file under its temporary name (an existing one is replaced
// only with `overwrite`); a failure ends the run with the I/O error line.
// With `append` a file whose rules its engine refuses already ends the run
// first: no rule added behind them could pass the check.
void CreateRuleFile(ConsoleState& con, RuleFile& file, const std::string& shown, bool overwrite,
                    bool append);

// The file's rules written under its temporary name: `text` alone, or with
// `append` behind the rules of the file of its name, which must hold none of
// `names`; the file is closed.
RuleFileFailure StageRuleFile(Platform& system, RuleFile& file, const std::string& text,
                              bool append, const std::vector<std::string>& names);

// The bytes of a staged file as its engine will read them, from under its
// temporary name; `text` itself for a device, whose bytes cannot be read back.
std::string ReadBackRuleFile(Platform& system, const RuleFile& file, const std::string& text,
                             RuleFileFailure& failure);

// Renames each staged file into place, in order; on a failure the files
// behind it stay staged.
RuleFileFailure CommitRuleFiles(const std::vector<RuleFile*>& files);

// Removes the file unless it is in place; an old file of its name stays.
void DiscardRuleFile(RuleFile& file);

// The failure's line, which ends the run.
void ReportRuleFileFailure(ConsoleState& con, const RuleFileFailure& failure);

// The whole file as it is on disk: a size lowered by /NONE does not count
// for a scanner. Empty with `error` set when it cannot be read. The file is
// closed on every way out, a Ctrl-Break during the read too.
std::vector<std::uint8_t> WholeFile(Platform& system, const std::string& path, int& error);

}  // namespace corvelan
