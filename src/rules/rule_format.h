// One format of rule file, as the rule path sees it: its name, how it writes
// a family's rule, and how a file of it is added to. The path writes, checks
// and reports every format alike; what differs lives with the format.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "rules/clamav_anchor.h"
#include "rules/rule_text.h"
#include "rules/signature.h"
#include "rules/start_recipe.h"

namespace corvelan {

// What every format writes a rule from.
struct RuleInputs {
  const std::string& Name;
  const Signature& Tokens;
  const StartRecipe& Recipe;
  const RuleSource& Source;
  const std::vector<ClamavFile>& Files;  // each input as a scanner reads its layout
};

struct RenderedRule {
  std::string Text;     // "" when Refusal says why no rule of the format is made
  std::string Refusal;  // a fatal error line
  // What the console says of the rule once it is made, and once it is written.
  std::vector<std::string> Made, Written;
};

class RuleFormat {
 public:
  virtual ~RuleFormat() = default;
  // As the console names the format: "YARA", "ClamAV", "PEiD".
  virtual std::string_view name() const = 0;
  virtual RenderedRule render(const RuleInputs& inputs) const = 0;
  // Whether a file of the format holds a rule of that name.
  virtual bool holdsRule(const std::string& text, const std::string& name) const = 0;
  // Whether the rules of a file are kept apart by a blank line.
  virtual bool blankLineBetweenRules() const = 0;
};

// Whether `holds` is true of a line of `text`, each line without the blanks
// around it; for the formats' holdsRule.
bool AnyLine(const std::string& text, const std::function<bool(std::string_view)>& holds);

}  // namespace corvelan
