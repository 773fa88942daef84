// The YARA text libyara compiled last, with what the compiler said and what
// the rules found in each input, so that the steps that check one text (the
// pe module's reading, the warnings, the self-test, leave-one-out, the scans)
// compile it once and scan each input once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engines/yara_engine.h"

namespace corvelan {

struct CompiledYara {
  std::optional<std::string> Text;  // none: nothing compiled yet
  // The leave-one-out rules compiled into the same ruleset; none when they
  // are not in it.
  std::vector<std::string> Extra;
  std::unique_ptr<YaraRules> Rules;
  std::string Error;
  std::vector<std::string> Warnings;
  // What the rules found in each input, by slot index.
  std::map<std::size_t, YaraScan> Scans;
};

// `text` compiled into `last` unless it holds it already. `extra` joins the
// ruleset where it leaves the text's own verdict as it is: the whole compiles
// and draws no warning. Else the text is compiled alone.
CompiledYara& Compile(CompiledYara& last, const std::string& text,
                      const std::vector<std::string>& extra = {});

// Input `k` scanned by the compiled rules, once.
const YaraScan& ScanInput(CompiledYara& compiled, std::size_t k,
                          const std::vector<std::uint8_t>& data);

// Whether the scan found the rule's `$sig` at `expected`; "" when it did,
// else why not.
std::string MatchAt(const YaraScan& scan, const std::string& name, const std::string& path,
                    std::int64_t expected);

}  // namespace corvelan
