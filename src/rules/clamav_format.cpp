#include "rules/clamav_format.h"

#include "rules/clamav_limits.h"

namespace corvelan {

namespace {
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
    if (fit.Cut) {
      rule.Made.push_back("ClamAV signature cut to " + std::to_string(fit.Fitted.Tokens.size()) +
                          " bytes, the longest line ClamAV loads is " +
                          std::to_string(ClamavLineLimit) + " characters");
    }
    const ClamavRule line = ClamavRuleText(in.Name, fit.Fitted, in.Recipe, in.Files);
    rule.Text = line.Line;
    if (!line.Anchoring.empty()) rule.Written.push_back(line.Anchoring);
    return rule;
  }

  bool holdsRule(const std::string& text, const std::string& name) const override {
    return AnyLine(text, [&](std::string_view line) { return line.starts_with(name + ":"); });
  }

  bool blankLineBetweenRules() const override { return false; }
};
}  // namespace

const RuleFormat& ClamavFormat() {
  static const Clamav format;
  return format;
}

}  // namespace corvelan
