#include "rules/start_search.h"

#include <algorithm>
#include <memory>
#include <tuple>

#include "digest/sha256.h"
#include "engines/yara_engine.h"
#include "rules/family_signature.h"
#include "rules/signature.h"
#include "rules/yara_condition.h"
#include "support/text.h"

namespace corvelan {

namespace {
// A goodware file whose XXH3-128 ends in an even hex digit is in the half
// the choice is made on: the split follows the content alone, whatever the
// paths or the order of the walk, and anyone can draw it again with
// xxh128sum. A build without the digest puts every file in the selection half.
bool InSelectionHalf(const std::string& hash) {
  if (hash.empty()) return true;
  const char last = hash.back();
  const int value = IsDigit(last) ? last - '0' : last - 'a' + 10;
  return value % 2 == 0;
}
// Fewer files leave too few to make a rule from without one of them.
constexpr int LeaveOneOutFiles = 3;

std::string CandidateName(std::size_t index) { return "candidate_" + std::to_string(index); }
std::string BytesName(std::size_t index) { return CandidateName(index) + "_bytes"; }
std::string WithoutName(std::size_t index, std::size_t file) {
  return CandidateName(index) + "_without_" + std::to_string(file);
}

// One candidate's bytes and how its start is reached, in each file.
struct CandidateFamily {
  std::vector<std::vector<std::uint8_t>> Bytes;
  std::vector<std::vector<std::uint8_t>> Opcodes;
  std::string Macro;
};

CandidateFamily FamilyAt(FileState& files, const StartCandidate& candidate,
                         const StartSearchJob& job) {
  CandidateFamily family;
  family.Macro = job.Source.Macro;
  if (!family.Macro.empty() && !candidate.Macro.empty() && IsDigit(family.Macro.back()) &&
      IsDigit(candidate.Macro.front())) {
    family.Macro += '_';
  }
  family.Macro += candidate.Macro;
  for (int k = 1; k <= files.FileCount; ++k) {
    const auto i = static_cast<std::size_t>(k - 1);
    std::vector<std::uint8_t> bytes(job.Length);
    bytes.resize(files.Slot(k).File.readInside(candidate.Positions[i], bytes.data(), bytes.size()));
    family.Bytes.push_back(std::move(bytes));
    std::vector<std::uint8_t> opcodes =
        i < job.MacroOpcodes.size() ? job.MacroOpcodes[i] : std::vector<std::uint8_t>{};
    opcodes.insert(opcodes.end(), candidate.Opcodes[i].begin(), candidate.Opcodes[i].end());
    family.Opcodes.push_back(std::move(opcodes));
  }
  return family;
}

// The YARA rule of `family` with the files `keep` says, or "" with `why`;
// with `bytesName`, also the rule of its bytes anywhere.
std::string RuleOf(const CandidateFamily& family, const std::vector<bool>& keep,
                   const std::string& name, const StartSearchJob& job, std::size_t& fixed,
                   std::string& why, const std::string& bytesName = {}) {
  std::vector<std::vector<std::uint8_t>> bytes, opcodes;
  std::vector<AddressRange> images;
  for (std::size_t i = 0; i < keep.size(); ++i) {
    if (!keep[i]) continue;
    bytes.push_back(family.Bytes[i]);
    opcodes.push_back(family.Opcodes[i]);
    if (i < job.View.Images.size()) images.push_back(job.View.Images[i]);
  }
  // Copies of one file left out together may leave nothing to make a rule from.
  if (bytes.empty()) return {};
  StartRecipe recipe = job.Recipe;
  if (!family.Macro.empty()) recipe.Steps = MacroSteps(family.Macro, opcodes);
  if (MacroCommandCount(recipe) > YaraMacroCommandLimit ||
      ObjectTableLookups(recipe) > YaraObjectTableLookupLimit) {
    why = "too many commands for a YARA condition";
    return {};
  }
  FamilyInput input{.Files = bytes,
                    .View = job.View,
                    .Patched = {},
                    .OperandMasks = job.OperandMasks,
                    .BlockEnd = job.BlockEnd,
                    .Macro = family.Macro,
                    .Kind = job.Recipe.Kind};
  if (!input.View.Images.empty()) input.View.Images = images;
  const Signature signature = CutSignature(BuildFamilySignature(input).Tokens, YaraHexLimit);
  fixed = signature.fixedCount();
  if (fixed < MinimumFixedBytes) {
    why = "fewer than " + std::to_string(MinimumFixedBytes) + " fixed bytes";
    fixed = 0;
    return {};
  }
  RuleSource source = job.Source;
  source.Macro = family.Macro;
  return YaraRuleText(name, signature, recipe, source) +
         (bytesName.empty() ? std::string() : YaraBytesRuleText(bytesName, signature));
}

std::vector<std::uint8_t> WholeInput(TCVLFile& file) {
  std::vector<std::uint8_t> data(static_cast<std::size_t>(std::max(file.Size, 0)));
  data.resize(file.readInside(0, data.data(), data.size()));
  return data;
}

bool Matched(const YaraScan& scan, const std::string& name) {
  return std::any_of(scan.Matches.begin(), scan.Matches.end(),
                     [&](const YaraMatch& match) { return match.Rule == name; });
}

// Most wanted first: no hits in the selection half, no code that half
// shares, the best leave-one-out, the most fixed bytes, the shorter macro.
// Shared code comes before leave-one-out, which it always passes: a library
// function is the same in every input.
bool Better(const CandidateVerdict& a, const CandidateVerdict& b) {
  const auto rank = [](const CandidateVerdict& v) {
    return std::make_tuple(v.Selection, v.Shared, -v.LeaveOneOut,
                           -static_cast<std::int64_t>(v.FixedBytes), v.Macro.size());
  };
  return rank(a) < rank(b);
}
}  // namespace

StartSearch SearchStart(Platform& system, FileState& files, const StartCandidates& candidates,
                        const StartSearchJob& job) {
  StartSearch search;
  search.Unfollowable = candidates.Unfollowable;
  const std::vector<bool> all(static_cast<std::size_t>(files.FileCount), true);
  std::vector<CandidateFamily> families;
  std::string ruleset;
  for (std::size_t c = 0; c < candidates.Found.size(); ++c) {
    families.push_back(FamilyAt(files, candidates.Found[c], job));
    CandidateVerdict verdict;
    verdict.Macro = families.back().Macro;
    ruleset += RuleOf(families.back(), all, CandidateName(c), job, verdict.FixedBytes,
                      verdict.NoRule, BytesName(c));
    search.Table.push_back(std::move(verdict));
  }
  std::string error;
  std::vector<std::string> warnings;  // a weak candidate is still one to compare
  const std::unique_ptr<YaraRules> rules = YaraRules::Compile(ruleset, error, &warnings);
  if (rules == nullptr) return search;

  std::vector<YaraScan> inputs;
  // Copies of one file are left out together: one left in would match the others.
  std::vector<std::string> digests;
  for (int k = 1; k <= files.FileCount; ++k) {
    const std::vector<std::uint8_t> data = WholeInput(files.Slot(k).File);
    inputs.push_back(rules->scanBuffer(data.data(), data.size()));
    digests.push_back(Sha256Hex(data.data(), data.size()));
  }
  search.Goodware = ScanGoodware(system, {rules.get(), nullptr}, job.GoodwarePaths);
  const std::vector<std::string>& hashes = search.Goodware.Hashes;
  search.SelectionFiles = hashes.empty() ? search.Goodware.Files
                                         : static_cast<std::uint64_t>(std::count_if(
                                               hashes.begin(), hashes.end(), InSelectionHalf));
  search.HeldOutFiles = search.Goodware.Files - search.SelectionFiles;
  for (std::size_t c = 0; c < search.Table.size(); ++c) {
    CandidateVerdict& verdict = search.Table[c];
    if (verdict.FixedBytes == 0) continue;
    const std::string name = CandidateName(c);
    verdict.MatchesInputs = std::all_of(inputs.begin(), inputs.end(),
                                        [&](const YaraScan& scan) { return Matched(scan, name); });
    const auto names = [](const GoodwareHit& hit, const std::string& rule) {
      return std::find(hit.Yara.begin(), hit.Yara.end(), rule) != hit.Yara.end();
    };
    for (const GoodwareHit& hit : search.Goodware.Hits) {
      const bool selection = InSelectionHalf(hit.Hash);
      if (selection && names(hit, BytesName(c))) ++verdict.Shared;
      if (names(hit, name)) ++(selection ? verdict.Selection : verdict.HeldOut);
    }
  }

  // Leave-one-out only where it can decide: the candidates that match every
  // input and no goodware file of the selection half, all in one ruleset.
  std::string without;
  if (files.FileCount >= LeaveOneOutFiles) {
    for (std::size_t c = 0; c < search.Table.size(); ++c) {
      const CandidateVerdict& verdict = search.Table[c];
      if (!verdict.MatchesInputs || verdict.Selection > 0) continue;
      for (std::size_t i = 0; i < all.size(); ++i) {
        std::vector<bool> keep = all;
        for (std::size_t j = 0; j < all.size(); ++j) {
          if (j == i || (!digests[i].empty() && digests[j] == digests[i])) keep[j] = false;
        }
        std::size_t fixed = 0;
        std::string why;
        without += RuleOf(families[c], keep, WithoutName(c, i), job, fixed, why);
      }
    }
  }
  const std::unique_ptr<YaraRules> withoutRules =
      without.empty() ? nullptr : YaraRules::Compile(without, error, &warnings);
  for (std::size_t c = 0; c < search.Table.size() && withoutRules != nullptr; ++c) {
    CandidateVerdict& verdict = search.Table[c];
    if (!verdict.MatchesInputs || verdict.Selection > 0) continue;
    verdict.LeaveOneOut = 0;
    for (int k = 1; k <= files.FileCount; ++k) {
      const std::vector<std::uint8_t> data = WholeInput(files.Slot(k).File);
      const YaraScan scan = withoutRules->scanBuffer(data.data(), data.size());
      if (Matched(scan, WithoutName(c, static_cast<std::size_t>(k - 1)))) ++verdict.LeaveOneOut;
    }
  }

  for (std::size_t c = 0; c < search.Table.size(); ++c) {
    const CandidateVerdict& verdict = search.Table[c];
    if (!verdict.MatchesInputs) continue;
    if (!search.Chosen || Better(verdict, search.Table[*search.Chosen])) search.Chosen = c;
  }
  search.Clean = search.Chosen && search.Table[*search.Chosen].Selection == 0;
  return search;
}

}  // namespace corvelan
