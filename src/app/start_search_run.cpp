/*
 * Picks, among the starts that macros can reach, the one whose rule does best against the
 * goodware, and moves the inputs there. SearchFamilyStart gathers recipe, opcodes and code view
 * into a job, has SearchStart judge the candidates, prints the table and the verdicts, then either
 * leaves the start alone or extends the macro in run. RunSequence calls it after SetStartPositions
 * and before the comparison, because it builds on the starts already found and may replace them.
 */
#include "app/start_search_run.h"

#include <cstdio>

#include "app/rule_files.h"
#include "app/run.h"
#include "position/start_candidates.h"
#include "position/start_positions.h"
#include "rules/false_positive_bound.h"
#include "rules/leave_one_out.h"
#include "rules/start_search.h"
#include "support/console.h"
#include "support/text.h"

namespace corvelan {

namespace {
// Least width of the macro column: a longer macro is printed whole and pushes its row to the
// right.
constexpr int MacroColumn = 24;

std::string Row(const std::string& macro, const std::string& fixed, const std::string& hits,
                const std::string& shared, const std::string& heldOut,
                const std::string& leaveOneOut) {
  // A row whose texts fit their columns takes 93 characters; snprintf cuts one that would pass 255
  // instead of overrunning the buffer.
  char text[256];
  std::snprintf(text, sizeof text, "  %-*s %6s %14s %14s %14s %14s", MacroColumn, macro.c_str(),
                fixed.c_str(), hits.c_str(), shared.c_str(), heldOut.c_str(), leaveOneOut.c_str());
  return text;
}

void WriteRow(Run& run, const std::string& row) {
  DosWrite(run, row);
  WriteNewLine(run);
}

void PrintTable(Run& run, const StartSearch& search) {
  WriteBullet(run, "--search: " + std::to_string(search.Table.size()) +
                       " candidate start(s) every input reaches by one macro; " +
                       std::to_string(search.Unfollowable) +
                       " transfer(s) skipped that no macro command follows");
  WriteRow(run, Row("macro", "fixed", "goodware", "shared", "held-out", "leave-one-out"));
  std::size_t noRule = 0;
  for (std::size_t c = 0; c < search.Table.size(); ++c) {
    const CandidateVerdict& v = search.Table[c];
    // Such candidates get no row, only a place in the count below the table, so the rows can be
    // fewer than the candidates the first line announces.
    if (v.FixedBytes == 0 || !v.MatchesInputs) {
      ++noRule;
      continue;
    }
    // A negative LeaveOneOut means that no such test was made, which differs from 0, a test in
    // which no file was matched.
    const std::string loo =
        v.LeaveOneOut < 0 ? "-"
                          : std::to_string(v.LeaveOneOut) + " of " + std::to_string(run.FileCount);
    const auto of = [](std::uint64_t count, std::uint64_t files) {
      return GroupedText(count) + " of " + GroupedText(files);
    };
    std::string row =
        Row(v.Macro.empty() ? "(start)" : v.Macro, std::to_string(v.FixedBytes),
            of(v.Selection, search.SelectionFiles), of(v.Shared, search.SelectionFiles),
            of(v.HeldOut, search.HeldOutFiles), loo);
    // Chosen may be empty; the comparison is then false for every c and no row is marked.
    if (search.Chosen == c) row += "  <- chosen";
    WriteRow(run, row);
  }
  if (noRule > 0) {
    WriteBullet(run, "--search: " + std::to_string(noRule) +
                         " candidate(s) give no rule that matches every input");
  }
}
}  // namespace

namespace {
// The search read the files elsewhere: each is taken back to its start.
void KeepStarts(Run& run) {
  for (int k = 1; k <= run.FileCount; ++k) run.Slot(k).File.seek(run.Slot(k).StartPosition);
}
}  // namespace

void SearchFamilyStart(Run& run) {
  if (run.FileCount < 2) FatalError(run, "Option --search needs two or more input files");
  const StartRecipe recipe = RecipeOf(run);
  // The view has a Mode only if all inputs can be read as instructions in one way; without it
  // there are no candidates to look for.
  const CodeView view = ReadCodeView(run, recipe);
  if (!view.Mode) {
    WriteBullet(run, "--search reads the code as instructions, which these files do not allow (" +
                         view.ByteLevelReason + "); the start is kept");
    // Telling the modes apart read the headers.
    KeepStarts(run);
    return;
  }
  std::vector<std::vector<std::uint8_t>> opcodes;
  // Pushed in slot order, so the opcodes of slot k are at index k - 1.
  for (int k = 1; k <= run.FileCount; ++k) opcodes.push_back(run.Slot(k).MacroOpcodes);
  // Gives the search the settings that shape the rules, so that candidates are judged under them.
  // Without /PASLEN the rule may end with its code block; a negative PasLength becomes 0, as the
  // cast would otherwise turn it into a huge length.
  const StartSearchJob job{.Recipe = recipe,
                           .Source = SourceOf(run),
                           .MacroOpcodes = opcodes,
                           .View = view,
                           .OperandMasks = !run.Host.ByteWildcards,
                           .BlockEnd = !run.Flag(OptPASLEN),
                           .Length = static_cast<std::size_t>(std::max(run.PasLength, 0)),
                           .GoodwarePaths = run.Host.GoodwarePaths};
  const StartSearch search =
      SearchStart(run.System, run, FindStartCandidates(run, *view.Mode), job);
  // Paths that hold no file (a typing error, an empty list) judge nothing:
  // every candidate would pass for clean.
  if (search.SelectionFiles == 0) {
    // Two causes, two messages: no goodware file at all, or files that all fell into the held-out
    // half.
    FatalError(run, search.HeldOutFiles == 0
                        ? "Option --search found no file under --goodware: a start cannot be "
                          "judged without unrelated files"
                        : "Option --search found no goodware file of the half it chooses by "
                          "(an XXH3-128 that ends in an even hex digit): a start cannot be "
                          "judged without them");
  }
  PrintTable(run, search);
  // Stored before the returns below, so the findings are there whether or not the start changes.
  run.Rules.Findings.Search = search;
  if (!search.Chosen) {
    WriteBullet(run,
                "--search: no candidate gives a rule that matches every input; the start is "
                "kept");
    return;
  }
  const CandidateVerdict& chosen = search.Table[*search.Chosen];
  if (!search.Clean) {
    WriteBullet(run,
                "--search: no candidate avoids the goodware; the rule written is the one "
                "with the fewest hits, " +
                    GroupedText(chosen.Selection) + " of " + GroupedText(search.SelectionFiles) +
                    " in the selection half");
  }
  // Clean speaks of the whole rule, Shared of the code at the start alone. Both can hold at once
  // when the bytes on the way to the start are what sets the inputs apart.
  if (search.Clean && chosen.Shared > 0) {
    WriteBullet(run, "--search: the start chosen holds code that " + GroupedText(chosen.Shared) +
                         " of " + GroupedText(search.SelectionFiles) +
                         " goodware files of the selection half share; only the way to it "
                         "keeps the rule off them");
  }
  // The rate rests on the held-out half because the start was chosen by its hits in the selection
  // half, which would flatter it. HeldOutFiles may be 0 here, as only the selection half is
  // required above.
  std::string line = "--search: held-out goodware " + GroupedText(chosen.HeldOut) + " of " +
                     GroupedText(search.HeldOutFiles) + ", false-positive rate up to " +
                     PercentText(FalsePositiveBound(chosen.HeldOut, search.HeldOutFiles)) +
                     " at 95 % confidence";
  if (chosen.LeaveOneOut >= 0) {
    line += "; leave-one-out " + std::to_string(chosen.LeaveOneOut) + " of " +
            std::to_string(run.FileCount);
    if (run.FileCount < SoundLeaveOneOutFiles) {
      line +=
          ", a weak estimate from fewer than " + std::to_string(SoundLeaveOneOutFiles) + " files";
    }
  }
  WriteBullet(run, line);
  // The text alone does not decide: the flag must also agree. Without /MACRO and with an empty
  // macro chosen both sides are false, so the start is kept.
  if (chosen.Macro == run.MacroText && run.Flag(OptMACRO) == !chosen.Macro.empty()) {
    WriteBullet(run, "--search: the start is kept");
    KeepStarts(run);
    return;
  }
  WriteBullet(run, "--search: the family starts at /MACRO" + chosen.Macro +
                       "; a run with it gives the same rules");
  Settings suffix = run;
  // Cuts off the part already walked, so only the rest is followed from the present start: with
  // /MACROj given and "jj" chosen, "j" is left. This relies on the chosen macro beginning with the
  // given one, and must come before run.MacroText is overwritten.
  suffix.MacroText = chosen.Macro.substr(run.Flag(OptMACRO) ? run.MacroText.size() : 0);
  // From here on HowReached names the chosen macro as if it had been on the command line.
  run.MacroText = chosen.Macro;
  run.SetFlag(OptMACRO, true);
  run.Host.SearchedMacro = chosen.Macro;
  ContinueStartPositions(run, run, suffix);
}

}  // namespace corvelan
