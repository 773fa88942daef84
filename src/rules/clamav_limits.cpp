#include "rules/clamav_limits.h"

#include "rules/rule_text.h"

namespace corvelan {

bool HasClamavStaticRun(const Signature& signature) {
  std::size_t run = 0;
  for (const SignatureToken& token : signature.Tokens) {
    run = token.fixed() ? run + 1 : 0;
    if (run >= ClamavStaticRun) return true;
  }
  return false;
}

ClamavFit FitClamavSignature(const std::string& name, Signature signature,
                             const StartRecipe& recipe, const std::vector<ClamavFile>& files) {
  ClamavFit fit;
  const ClamavRule rule = ClamavRuleText(name, signature, recipe, files);
  if (!rule.Refusal.empty()) {
    fit.Refusal = rule.Refusal;
    fit.Fitted = std::move(signature);
    return fit;
  }
  const std::size_t line = rule.Line.size() - 1;
  const std::size_t hex = 2 * signature.Tokens.size();
  if (line > ClamavLineLimit) {
    // The offset field does not grow when the tokens are cut: only the
    // bytes trimmed in front count in it, and cutting trims at the back.
    signature = CutSignature(std::move(signature), (ClamavLineLimit - (line - hex)) / 2);
    fit.Cut = true;
  }
  if (line - hex > ClamavLineLimit || !HasClamavStaticRun(signature)) {
    fit.Refusal = "No ClamAV signature can be made: ClamAV needs " +
                  std::to_string(ClamavStaticRun) +
                  " adjacent fixed bytes in a signature, this one has none";
  }
  fit.Fitted = std::move(signature);
  return fit;
}

}  // namespace corvelan
