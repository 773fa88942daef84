/*
 * Keeps one compiled YARA text and its scan results, so that repeated checks reuse them. Compile
 * fills the CompiledYara its caller owns, ScanInput adds results to it by slot index, and MatchAt
 * judges one result without touching the cache. Compile must have left rules in place before
 * ScanInput runs, which dereferences them.
 */
#include "rules/compiled_yara.h"

#include <algorithm>

namespace corvelan {

CompiledYara& Compile(CompiledYara& last, const std::string& text,
                      const std::vector<std::string>& extra) {
  // Text alone is compared: a refused text is not compiled again, and the Extra of the first call
  // stands.
  if (last.Text == text) return last;
  last.Text = text;
  last.Extra.clear();
  // Scans are keyed by slot, not by text: kept, the old rules' results would pass for the new
  // ones'.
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

const YaraScan& ScanInput(CompiledYara& compiled, std::size_t k,
                          const std::vector<std::uint8_t>& data) {
  const auto known = compiled.Scans.find(k);
  if (known != compiled.Scans.end()) return known->second;
  // References into a std::map outlast later inserts, so a returned scan holds until Compile
  // clears the map.
  return compiled.Scans[k] = compiled.Rules->scanBuffer(data.data(), data.size());
}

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

}  // namespace corvelan
