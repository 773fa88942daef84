// One format of rule file, as the rule path sees it: its name, how it writes
// a family's rule, how a file of it is added to, and the engine that proves
// its rules. The path writes, checks and reports every format alike; what
// differs lives with the format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rules/clamav_anchor.h"
#include "rules/rule_text.h"
#include "rules/signature.h"
#include "rules/start_recipe.h"

namespace corvelan {

struct CompiledYara;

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

// What the engines keep between the checks of one run.
struct RuleEngines {
  CompiledYara& Yara;  // the YARA text compiled last
};

// One engine's verdict on one input.
struct InputCheck {
  std::string Reason;        // why the rule fails for the file; "" = it matches
  std::int64_t Offset = -1;  // where the rule was to match; -1: anywhere
  bool CutHeader = false;    // it fails only because the file ends inside its header
};

// A format's rules as its engine loaded them.
class RuleCheck {
 public:
  virtual ~RuleCheck() = default;
  // Whether the rule `name` matches input `k`, the file whole as a scanner
  // reads it: at `start` where the format anchors its rules there, anywhere
  // for a negative `start`.
  virtual InputCheck check(const std::string& name, std::size_t k, const std::string& path,
                           const std::vector<std::uint8_t>& data, std::int64_t start) = 0;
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

  // Whether an engine checks the format's rules, in a build that has it.
  virtual bool hasEngine() const { return false; }
  // The line that says this build's engine cannot check the format; "" where
  // it can, or where the format has none.
  virtual std::string engineMissing() const { return {}; }
  // The format's engine with the rules of `text` loaded; null with `error`
  // saying why where it refuses them, null alone where this build cannot
  // check the format.
  virtual std::unique_ptr<RuleCheck> load(const std::string& text, RuleEngines& engines,
                                          std::string& error) const;
  // What the engine says against the rules of `text`, as "do not compile:
  // ..." or "do not load: ..."; "" where it takes them, or where this build
  // cannot check the format.
  virtual std::string refusalOf(const std::string&) const { return {}; }
  // The self-test's line once the engine matched `count` files.
  virtual std::string matchedLine(std::size_t count) const;
};

// Whether `holds` is true of a line of `text`, each line without the blanks
// around it; for the formats' holdsRule.
bool AnyLine(const std::string& text, const std::function<bool(std::string_view)>& holds);

}  // namespace corvelan
