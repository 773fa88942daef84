// Which candidate start makes the rule of the family and not of its
// compiler: each candidate's YARA rule is made as a run would make it, all of
// them compiled into one ruleset and scanned over the goodware once. The
// goodware is split by the SHA-256 of each file, hashed during that scan,
// into a half the choice is made on and a half held out, whose counts are
// not flattered by the choice.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "exe/file_table.h"
#include "position/start_candidates.h"
#include "rules/code_view.h"
#include "rules/goodware.h"
#include "rules/rule_text.h"
#include "rules/start_recipe.h"

namespace corvelan {

struct StartSearchJob {
  StartRecipe Recipe;  // the run's start, its macro steps included
  RuleSource Source;   // the run's, its macro text included
  // Per file, the opcodes the run's own macro followed.
  std::vector<std::vector<std::uint8_t>> MacroOpcodes;
  CodeView View;
  bool OperandMasks = true;
  bool BlockEnd = true;
  std::size_t Length = 0;  // bytes read from each candidate start
  std::vector<std::string> GoodwarePaths;
};

struct CandidateVerdict {
  std::string Macro;            // the whole macro, the run's own in front
  std::size_t FixedBytes = 0;   // 0: no rule can be made there
  std::string NoRule;           // why not, when FixedBytes is 0
  bool MatchesInputs = false;   // every input, at its start
  std::uint64_t Selection = 0;  // goodware hits in the half the choice is made on
  std::uint64_t HeldOut = 0;    // and in the other
  // Files of the selection half that hold the signature's bytes anywhere:
  // code unrelated programs share (a library function the family calls),
  // which only the way to it keeps off their starts.
  std::uint64_t Shared = 0;
  int LeaveOneOut = -1;  // inputs matched by the rule made without them; -1 not tried
};

struct StartSearch {
  std::vector<CandidateVerdict> Table;  // in the order the candidates were found
  std::size_t Unfollowable = 0;
  std::uint64_t SelectionFiles = 0, HeldOutFiles = 0;
  GoodwareResult Goodware;  // what the scan met (unreadable files, missing paths)
  // The candidate chosen, and whether it avoids the selection half.
  std::optional<std::size_t> Chosen;
  bool Clean = false;
};

StartSearch SearchStart(Platform& system, FileState& files, const StartCandidates& candidates,
                        const StartSearchJob& job);

}  // namespace corvelan
