// The rule files of a run: created before the comparison (so that a path
// that cannot be written ends the run before the work), filled and checked
// by libyara after it, and removed on every ending that leaves them
// unfinished.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "exe/file_table.h"
#include "outputs/staged_file.h"
#include "platform/platform.h"
#include "rules/clamav_format.h"
#include "rules/goodware.h"
#include "rules/goodware_report.h"
#include "rules/leave_one_out.h"
#include "rules/peid_format.h"
#include "rules/rule_format.h"
#include "rules/rule_text.h"
#include "rules/signature.h"
#include "rules/start_recipe.h"
#include "rules/start_search.h"
#include "rules/tree_scan.h"
#include "rules/yara_format.h"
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

// One input as an engine's self-test found it.
struct SelfTestVerdict {
  std::string Engine;  // "YARA" or "ClamAV"
  std::string File;
  bool Matched = false;
  std::int64_t Offset = -1;  // where the YARA rule was to match; -1: anywhere
};

// A group of the inputs that shares a signature the whole set does not.
struct GroupFindings {
  std::vector<std::string> Files;
  std::optional<Signature> Written;                  // none when the group's rule was not made
  std::vector<std::vector<std::uint8_t>> FileBytes;  // with Written, as for all inputs
  std::string RuleName;                              // "" when no rule was written for it
  std::optional<LeaveOneOutResult> LeaveOneOut;
};

// What the rule path found, kept as the values it reported, for the run's
// report: the signature the rules hold and each verdict.
struct RuleFindings {
  std::optional<Signature> Written;
  // Per input, its bytes from the start position on, as the signature was made of them.
  std::vector<std::vector<std::uint8_t>> FileBytes;
  // Each rule as this run made it (an appended file holds older ones too);
  // empty for a format not asked for.
  std::string YaraText, ClamavText, PeidText;
  std::string RuleName;             // as the rules were named
  std::vector<std::string> Sha256;  // of each input, in slot order
  std::vector<SelfTestVerdict> SelfTest;
  std::optional<LeaveOneOutResult> LeaveOneOut;
  std::optional<TreeScanTotals> Scans;
  std::optional<GoodwareCheck> Goodware;
  std::optional<StartSearch> Search;              // --search's candidates and its choice
  std::vector<GoodwareVerdict> GoodwareVerdicts;  // of each engine and rule that scanned it
  // Where the inputs share no signature but groups of them do.
  std::vector<GroupFindings> Groups;
  std::vector<std::string> LeftOut;  // the files no group holds
};

// The run's rules slice.
struct RuleState {
  RuleFile Yara{YaraFormat()}, Clamav{ClamavFormat()}, Peid{PeidFormat()};
  RuleFindings Findings;

  bool any() const { return Yara.wanted() || Clamav.wanted() || Peid.wanted(); }
};

struct RuleFileNames {
  std::string Yara, Clamav, Peid;  // empty: not wanted
};

// Creates each named file under its temporary name (an existing one is
// replaced only with `overwrite`); a failure ends the run with the I/O error
// line.
void CreateRuleFiles(ConsoleState& con, RuleState& rules, const RuleFileNames& names,
                     bool overwrite);

struct RuleJob {
  std::string Name;  // "" for the family's default name
  StartRecipe Recipe;
  RuleSource Source;
  // Bytes the loader patches become wildcards (the default).
  bool RelocationWildcards = true;
  // Files and trees the YARA rule is checked against (--scan).
  std::vector<std::string> ScanPaths;
  // Files and trees of other families every rule is checked against
  // (--goodware), each "@FILE" already replaced by the paths it lists.
  std::vector<std::string> GoodwarePaths;
  // A warning of the YARA compiler refuses the rules, as yara's own flag does.
  bool FailOnWarnings = false;
  // Rule files that exist are added to (--append), never edited in place:
  // each is written whole again and checked whole.
  bool Append = false;
  // The files read as instructions, operands that hold layout masked (the
  // default); off, the rules are made byte by byte.
  bool OperandMasks = true;
  // The signature ends behind the first instruction that leaves the straight
  // line; off when /PASLEN asks for its length.
  bool BlockEnd = true;
  // Print the signature as instructions on standard output (--disasm).
  bool Disasm = false;
  // Each file's own text of every instruction, for the reports that show the
  // files side by side (--json, --html).
  bool FileTexts = false;
  // Inputs that share no signature get a rule per group that shares one and
  // a rule that matches what any of them matches (--groups).
  bool Groups = false;
};

// Builds the signature from the slots' WalkBytes, the positions the loader
// patches left open, writes every open rule file and runs the YARA
// self-test, then the leave-one-out estimate and the scans of ScanPaths. A signature with too few
// fixed bytes writes nothing (one line says so, and names the groups of the files that share a
// strong one; with Groups each group gets its rules); a rule that fails its self-test is removed
// with the others and ends the run with a fatal error.
void WriteRules(ConsoleState& con, FileState& files, RuleState& rules, RuleJob job);

// Whether the run needs the signature at all: rule files or --disasm.
bool WantsSignature(const RuleState& rules, const RuleJob& job);

// Removes every rule file that is not in place; an old file of its name stays.
void DiscardUnfinishedRules(ConsoleState& con, RuleState& rules);

}  // namespace corvelan
