/*
 * Writes a signature as a PEiD entry, reduced by WholeByteSignature first, and finds existing
 * entries by their name line; without an engine, the base class defaults stand.
 */
#include "rules/peid_format.h"

namespace corvelan {

namespace {
class Peid final : public RuleFormat {
 public:
  std::string_view name() const override { return "PEiD"; }

  RenderedRule render(const RuleInputs& in) const override {
    return {PeidRuleText(in.Name, WholeByteSignature(in.Tokens), in.Recipe), "", {}, {}};
  }

  bool holdsRule(const std::string& text, const std::string& name) const override {
    // The whole line must match: "[abcd]" does not hold "abc".
    return AnyLine(text, [&](std::string_view line) { return line == "[" + name + "]"; });
  }

  bool blankLineBetweenRules() const override { return true; }
};
}  // namespace

const RuleFormat& PeidFormat() {
  static const Peid format;
  return format;
}

}  // namespace corvelan
