/*
 * Turns the counts of a goodware scan into verdicts and words them for the console.
 * GoodwareVerdicts makes one verdict for each rule of an engine that scanned; ReportGoodware
 * prints them with the scan's gaps and a warning, and GoodwareBeside gives a short form of one
 * YARA verdict to append to other text. The verdicts passed to ReportGoodware should come from the
 * same check, because it reads the matching paths from the check and the counts from the verdicts.
 */
#include "rules/goodware_report.h"

#include <algorithm>

#include "rules/false_positive_bound.h"
#include "support/text.h"

namespace corvelan {

namespace {
// Needs a verdict whose Bound is set: BoundText is filled only together with it.
std::string BoundText(const GoodwareVerdict& verdict) {
  return "false-positive rate up to " + verdict.BoundText + " at 95 % confidence";
}

GoodwareVerdict VerdictOf(const char* engine, const std::string& rule, std::uint64_t hits,
                          std::uint64_t files) {
  GoodwareVerdict verdict{.Engine = engine, .Rule = rule, .Matches = hits, .Files = files};
  // With no file scanned the bound stays unset and the texts leave it out, rather than state a
  // rate of 100 %. For 0 hits in 500 files it is 3/500 = 0.006, worded "0.60 %".
  if (files > 0) {
    verdict.Bound = FalsePositiveBound(hits, files);
    verdict.BoundText = PercentText(*verdict.Bound);
  }
  return verdict;
}

// `named`: the rule's name follows what it is, as where there are several.
void ReportEngine(ConsoleState& con, const GoodwareResult& result, const GoodwareVerdict& verdict,
                  const std::string& what, std::vector<std::string> GoodwareHit::*names,
                  bool named) {
  const std::string& rule = verdict.Rule;
  const std::string suffix = named ? " " + rule : std::string();
  std::string line = what + suffix + " matches " + GroupedText(verdict.Matches) + " of " +
                     GroupedText(verdict.Files) + " goodware files";
  if (verdict.Bound) line += ", " + BoundText(verdict);
  WriteBullet(con, line);
  // A hit lists the names of all rules that matched the file, so it is searched for this one; the
  // paths show only as verbose output.
  for (const GoodwareHit& hit : result.Hits) {
    const std::vector<std::string>& matched = hit.*names;
    if (std::find(matched.begin(), matched.end(), rule) != matched.end()) {
      VerboseBullet(con,
                    "goodware: " + hit.Path + " matches the " + verdict.Engine + " rule" + suffix);
    }
  }
}
}  // namespace

std::vector<GoodwareVerdict> GoodwareVerdicts(const GoodwareCheck& check,
                                              const std::vector<std::string>& yaraRules,
                                              const std::vector<std::string>& clamavRules) {
  std::vector<GoodwareVerdict> verdicts;
  // An engine that did not scan gets no verdicts, since "matches 0" would read as a passed check.
  // The empty vector is a temporary that the range-for keeps alive for the whole loop.
  for (const std::string& rule : check.Yara ? yaraRules : std::vector<std::string>{}) {
    verdicts.push_back(VerdictOf("YARA", rule, YaraHits(check.Result, rule), check.Result.Files));
  }
  for (const std::string& rule : check.Clamav ? clamavRules : std::vector<std::string>{}) {
    verdicts.push_back(
        VerdictOf("ClamAV", rule, ClamavHits(check.Result, rule), check.Result.Files));
  }
  return verdicts;
}

void ReportGoodware(ConsoleState& con, const GoodwareCheck& check,
                    const std::vector<GoodwareVerdict>& verdicts, bool searched) {
  const GoodwareResult& result = check.Result;
  for (const std::string& root : result.NotFound) {
    WriteBullet(con, root + ": no such file or directory, not scanned");
  }
  for (const GoodwareVerdict& verdict : verdicts) {
    const bool yara = verdict.Engine == "YARA";
    // Counted per engine: with two YARA rules and one ClamAV signature, the YARA lines carry names
    // and the ClamAV line does not.
    const bool named =
        std::count_if(verdicts.begin(), verdicts.end(),
                      [&](const GoodwareVerdict& v) { return v.Engine == verdict.Engine; }) > 1;
    // The member pointer picks which list of names in each hit is searched, so it must go with the
    // verdict's engine.
    ReportEngine(con, result, verdict, yara ? "YARA rule" : "ClamAV signature",
                 yara ? &GoodwareHit::Yara : &GoodwareHit::Clamav, named);
  }
  if (result.Unreadable > 0) {
    WriteBullet(con, GroupedText(result.Unreadable) +
                         " goodware file(s) or directories could not be read, not counted");
    for (const std::string& path : result.Unread) {
      VerboseBullet(con, "goodware: " + path + " could not be read");
    }
  }
  // Hits holds one entry per file, so a file that two rules match counts once here but in both of
  // their verdicts.
  if (!result.Hits.empty()) {
    WriteBullet(con, "Warning: the rules match " + GroupedText(result.Hits.size()) +
                         " goodware file(s), they are not fit to ship: the start likely lies in "
                         "code that unrelated programs share (such as a compiler's start-up "
                         "code); " +
                         (searched ? "no start --search tried avoids the goodware"
                                   : "--search looks for a start past it"));
  }
}

// The engine is compared too, as a ClamAV signature may bear the same name.
std::string GoodwareBeside(const std::vector<GoodwareVerdict>& verdicts, const std::string& rule) {
  const auto yara = std::find_if(verdicts.begin(), verdicts.end(), [&](const GoodwareVerdict& v) {
    return v.Engine == "YARA" && v.Rule == rule;
  });
  // An empty result lets the caller append it in any case: the rule has no YARA verdict, or no
  // file was scanned.
  if (yara == verdicts.end() || !yara->Bound) return {};
  return "; goodware " + GroupedText(yara->Matches) + " of " + GroupedText(yara->Files) + ", " +
         BoundText(*yara);
}

}  // namespace corvelan
