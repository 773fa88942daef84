#include "rules/yara_format.h"

#include <sstream>

namespace corvelan {

namespace {
class Yara final : public RuleFormat {
 public:
  std::string_view name() const override { return "YARA"; }

  RenderedRule render(const RuleInputs& in) const override {
    return {YaraRuleText(in.Name, in.Tokens, in.Recipe, in.Source), "", {}, {}};
  }

  bool holdsRule(const std::string& text, const std::string& name) const override {
    return AnyLine(text, [&](std::string_view line) {
      // "rule NAME", also behind "private" or "global" and before ":" or "{".
      std::istringstream words{std::string(line)};
      std::string word, before;
      while (words >> word) {
        if (before == "rule" && word.substr(0, word.find_first_of(":{")) == name) return true;
        before = word;
      }
      return false;
    });
  }

  bool blankLineBetweenRules() const override { return true; }
};
}  // namespace

const RuleFormat& YaraFormat() {
  static const Yara format;
  return format;
}

}  // namespace corvelan
