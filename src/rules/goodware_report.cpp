#include "rules/goodware_report.h"

#include <algorithm>
#include <cstdint>

#include "rules/false_positive_bound.h"
#include "support/text.h"

namespace corvelan {

namespace {
std::string BoundText(std::uint64_t hits, std::uint64_t files) {
  return "false-positive rate up to " + PercentText(FalsePositiveBound(hits, files)) +
         " at 95 % confidence";
}

void ReportEngine(ConsoleState& con, const GoodwareResult& result, const std::string& what,
                  std::uint64_t hits, const char* engine,
                  std::vector<std::string> GoodwareHit::*names, const std::string& rule) {
  std::string line = what + " matches " + GroupedText(hits) + " of " + GroupedText(result.Files) +
                     " goodware files";
  if (result.Files > 0) line += ", " + BoundText(hits, result.Files);
  WriteBullet(con, line);
  for (const GoodwareHit& hit : result.Hits) {
    const std::vector<std::string>& matched = hit.*names;
    if (std::find(matched.begin(), matched.end(), rule) != matched.end()) {
      VerboseBullet(con, "goodware: " + hit.Path + " matches the " + engine + " rule");
    }
  }
}
}  // namespace

void ReportGoodware(ConsoleState& con, const GoodwareCheck& check, const std::string& rule) {
  const GoodwareResult& result = check.Result;
  for (const std::string& root : result.NotFound) {
    WriteBullet(con, root + ": no such file or directory, not scanned");
  }
  if (check.Yara) {
    ReportEngine(con, result, "YARA rule", YaraHits(result, rule), "YARA", &GoodwareHit::Yara,
                 rule);
  }
  if (check.Clamav) {
    ReportEngine(con, result, "ClamAV signature", ClamavHits(result, rule), "ClamAV",
                 &GoodwareHit::Clamav, rule);
  }
  if (result.Unreadable > 0) {
    WriteBullet(con, GroupedText(result.Unreadable) +
                         " goodware file(s) or directories could not be read, not counted");
    for (const std::string& path : result.Unread) {
      VerboseBullet(con, "goodware: " + path + " could not be read");
    }
  }
  if (!result.Hits.empty()) {
    WriteBullet(con, "Warning: the rules match " + GroupedText(result.Hits.size()) +
                         " goodware file(s), they are not fit to ship: the start likely lies in "
                         "code that unrelated programs share (such as a compiler's start-up "
                         "code); --search looks for a start past it");
  }
}

std::string GoodwareBeside(const GoodwareCheck& check, const std::string& rule) {
  if (!check.Yara || check.Result.Files == 0) return {};
  const std::uint64_t hits = YaraHits(check.Result, rule);
  return "; goodware " + GroupedText(hits) + " of " + GroupedText(check.Result.Files) + ", " +
         BoundText(hits, check.Result.Files);
}

}  // namespace corvelan
