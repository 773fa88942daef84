/*
 * Writes a signature as one ClamAV database line and tests it with the engine itself. render fits
 * the signature to the engine's limits before it makes the line. load compiles finished text into
 * a database and hands that to a ClamavCheck, which scans the input files with it. The format
 * object has no state of its own; the compiled database lives in the check.
 */
#include "rules/clamav_format.h"

#include <algorithm>

#include "engines/clamav_engine.h"
#include "rules/clamav_limits.h"

namespace corvelan {

namespace {
class ClamavCheck final : public RuleCheck {
 public:
  explicit ClamavCheck(std::unique_ptr<ClamavDatabase> database) : database_(std::move(database)) {}

  // Anywhere the engine puts the signature: its line says where.
  InputCheck check(const std::string& name, std::size_t, const std::string& path,
                   const std::vector<std::uint8_t>& data, std::int64_t) override {
    const ClamavScan scan = database_->scanBuffer(data.data(), data.size());
    // A failed scan may have no names to show, so its error is reported before a missing match
    // could be.
    if (!scan.Error.empty()) return {"scanning " + path + ": " + scan.Error};
    if (std::find(scan.Names.begin(), scan.Names.end(), name) == scan.Names.end()) {
      return {"the ClamAV signature does not match " + path};
    }
    return {};
  }

 private:
  std::unique_ptr<ClamavDatabase> database_;
};

class Clamav final : public RuleFormat {
 public:
  std::string_view name() const override { return "ClamAV"; }

  RenderedRule render(const RuleInputs& in) const override {
    RenderedRule rule;
    const ClamavFit fit = FitClamavSignature(in.Name, in.Tokens, in.Recipe, in.Files);
    if (!fit.Refusal.empty()) {
      rule.Refusal = fit.Refusal;
      return rule;
    }
    // If the line needs 40 characters besides the signature's hex, (8190 - 40) / 2 leaves 4075
    // bytes.
    if (fit.Cut) {
      rule.Made.push_back("ClamAV signature cut to " + std::to_string(fit.Fitted.Tokens.size()) +
                          " bytes, the longest line ClamAV loads is " +
                          std::to_string(ClamavLineLimit) + " characters");
    }
    // Made from the fitted tokens, not in.Tokens, which may be too long for a line.
    const ClamavRule line = ClamavRuleText(in.Name, fit.Fitted, in.Recipe, in.Files);
    rule.Text = line.Line;
    if (!line.Anchoring.empty()) rule.Written.push_back(line.Anchoring);
    return rule;
  }

  bool holdsRule(const std::string& text, const std::string& name) const override {
    // The colon ends the name field, so "Abc" is not found in a line that starts with "Abc2:".
    return AnyLine(text, [&](std::string_view line) { return line.starts_with(name + ":"); });
  }

  bool blankLineBetweenRules() const override { return false; }

  // A null result has two meanings: with error untouched there is no engine to ask, with error set
  // the engine rejected the text.
  std::unique_ptr<RuleCheck> load(const std::string& text, RuleEngines&,
                                  std::string& error) const override {
    if (!ClamavAvailable()) return nullptr;
    std::string reason;
    std::unique_ptr<ClamavDatabase> database = ClamavDatabase::Load(text, reason);
    if (database != nullptr) return std::make_unique<ClamavCheck>(std::move(database));
    error = "the ClamAV signature does not load: " + reason;
    return nullptr;
  }

  // Empty both when the text loads and when there is no engine to try it.
  std::string refusalOf(const std::string& text) const override {
    if (!ClamavAvailable()) return {};
    std::string reason;
    return ClamavDatabase::Load(text, reason) != nullptr ? std::string() : "do not load: " + reason;
  }

  bool hasEngine() const override { return true; }

  std::string engineMissing() const override {
    if (ClamavAvailable()) return {};
    const std::string missing = ClamavLoadError();
    return missing.empty() ? "ClamAV check not available in this build"
                           : "ClamAV check not available: " + missing;
  }

  // One count fills both places, so the sentence only fits when all files matched.
  std::string matchedLine(std::size_t count) const override {
    const std::string n = std::to_string(count);
    return "ClamAV signature matches " + n + " of " + n + " files";
  }
};
}  // namespace

const RuleFormat& ClamavFormat() {
  // Built on the first call and kept until the program ends, so callers may hold on to the
  // reference.
  static const Clamav format;
  return format;
}

}  // namespace corvelan
