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
                             const StartRecipe& recipe, const std::vector<std::int32_t>& starts) {
  ClamavFit fit;
  const std::size_t line = ClamavRuleText(name, signature, recipe, starts).Line.size() - 1;
  const std::size_t hex = 2 * signature.Tokens.size();
  if (line > ClamavLineLimit) {
    // The offset field does not grow when the tokens are cut: only the
    // bytes trimmed in front count in it, and cutting trims at the back.
    signature = CutSignature(std::move(signature), (ClamavLineLimit - (line - hex)) / 2);
    fit.Cut = true;
  }
  fit.Loadable = line - hex <= ClamavLineLimit && HasClamavStaticRun(signature);
  fit.Fitted = std::move(signature);
  return fit;
}

}  // namespace corvelan
