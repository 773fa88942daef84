/*
 * Renders signatures as YARA rule text and tests such text against input files. Loading compiles
 * the text and hands back a checker bound to the compiled set; the checker then scans one input
 * per call. An empty reason means that the rule matched, and other text says why it did not.
 * Without a usable YARA library nothing is compiled, and the format explains the absence in words.
 */
#include "rules/yara_format.h"

#include <algorithm>
#include <sstream>

#include "engines/yara_engine.h"
#include "rules/compiled_yara.h"

namespace corvelan {

namespace {
// Header fields past the end of a file read as zeros here, while a scanner
// finds no value there at all. This much room covers every header field a
// condition reads behind a new-header offset inside the file.
constexpr std::size_t HeaderReach = 4 << 20;

class YaraCheck final : public RuleCheck {
 public:
  // Only a reference is kept, so the compiled set must outlive the checker.
  explicit YaraCheck(CompiledYara& compiled) : compiled_(compiled) {}

  // A negative `start` asks for a match at any place, while zero or more asks for one at exactly
  // that position. When the positioned test fails, a second scan over a zero-padded copy finds out
  // whether the file's end is to blame: CutHeader becomes true if the rule matches there.
  InputCheck check(const std::string& name, std::size_t k, const std::string& path,
                   const std::vector<std::uint8_t>& data, std::int64_t start) override {
    const YaraScan& scan = ScanInput(compiled_, k, data);
    if (start < 0) return {Anywhere(scan, name, path)};
    InputCheck check{MatchAt(scan, name, path, start), start};
    // A match returns here, so only failures pay for copying the input and scanning it again.
    if (check.Reason.empty()) return check;
    std::vector<std::uint8_t> padded = data;
    padded.resize(padded.size() + HeaderReach, 0);
    check.CutHeader =
        MatchAt(compiled_.Rules->scanBuffer(padded.data(), padded.size()), name, path, start)
            .empty();
    return check;
  }

 private:
  static std::string Anywhere(const YaraScan& scan, const std::string& name,
                              const std::string& path) {
    // The scan error comes first, or a scan that broke off without matches would be reported as a
    // plain mismatch.
    if (!scan.Error.empty()) return "scanning " + path + ": " + scan.Error;
    if (std::none_of(scan.Matches.begin(), scan.Matches.end(),
                     [&](const YaraMatch& m) { return m.Rule == name; })) {
      return "the YARA rule " + name + " does not match " + path;
    }
    return {};
  }

  CompiledYara& compiled_;
};

class Yara final : public RuleFormat {
 public:
  std::string_view name() const override { return "YARA"; }

  RenderedRule render(const RuleInputs& in) const override {
    return {YaraRuleText(in.Name, in.Tokens, in.Recipe, in.Source), "", {}, {}};
  }

  // Each word is compared together with the one before it. In "private rule Foo{" the word "Foo{"
  // follows "rule" and is cut at the brace, which leaves "Foo" to compare.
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

  // A null result has two meanings: with `error` untouched the library is unavailable, with
  // `error` set the text was refused.
  std::unique_ptr<RuleCheck> load(const std::string& text, RuleEngines& engines,
                                  std::string& error) const override {
    if (!YaraAvailable()) return nullptr;
    // Its warnings were reported when the rule was made.
    CompiledYara& compiled = Compile(engines.Yara, text);
    if (compiled.Rules != nullptr) return std::make_unique<YaraCheck>(compiled);
    error = "the YARA rule does not compile: " + compiled.Error;
    return nullptr;
  }

  // Compiles into a local set, apart from the engines that load uses. The result is empty for
  // accepted text and also when YARA is unavailable.
  std::string refusalOf(const std::string& text) const override {
    if (!YaraAvailable()) return {};
    CompiledYara compiled;
    Compile(compiled, text);
    return compiled.Rules != nullptr ? std::string() : "do not compile: " + compiled.Error;
  }

  bool hasEngine() const override { return true; }

  std::string engineMissing() const override {
    if (YaraAvailable()) return {};
    const std::string missing = YaraLoadError();
    return "YARA self-test unavailable: " +
           (missing.empty() ? std::string("this build has no libyara") : missing);
  }

  // One count fills both places, so the sentence is true only if every file passed.
  std::string matchedLine(std::size_t count) const override {
    const std::string n = std::to_string(count);
    return "YARA rule matches " + n + " of " + n + " files at their start positions";
  }
};
}  // namespace

const RuleFormat& YaraFormat() {
  static const Yara format;
  return format;
}

}  // namespace corvelan
