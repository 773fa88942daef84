// The second step of the rule path: each unit named and its rule written in
// every format asked for, as text, with what libyara says of the YARA rule
// before it is written (whether the pe module finds each start, the
// compiler's warnings) and the goodware counts the YARA rule carries.
// Nothing here prints or writes a file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "exe/file_table.h"
#include "rules/compiled_yara.h"
#include "rules/goodware.h"
#include "rules/rule_format.h"
#include "rules/rule_job.h"
#include "rules/rule_units.h"

namespace corvelan {

// What the console says of one unit's rules as they were made.
struct RenderedUnit {
  std::string Target;                 // the line of its YARA target string; "" for none
  std::vector<std::string> Warnings;  // the YARA compiler's
  std::vector<std::string> Made;      // the formats' notes, in their order
};

struct RenderedRules {
  // Why the rules name their samples without SHA-256; "" where they do.
  std::string Unhashed;
  // The inputs of equal bytes, which the rules count as one sample; "" for none.
  std::string SameBytes;
  std::string Name;                 // the run's rule name
  std::vector<std::string> Sha256;  // of each input, in slot order
  std::vector<RenderedUnit> Units;  // up to the one whose rule was refused
  std::string Refusal;              // the fatal line of a refused rule; "" when none was
  // Each format's file text as this run makes it.
  struct FormatText {
    const RuleFormat* Format;
    std::string Text;
  };
  std::vector<FormatText> Texts;
  std::vector<std::string> Written;  // the formats' notes once the files are written
  std::vector<std::string> Names;    // every rule of the run, the rule for all groups last
  GoodwareCheck Goodware;

  // "" for a format not asked for.
  const std::string& textOf(const RuleFormat& format) const;
};

// The units' rules in each format of `formats`, in that order; `inputs`
// every input whole, in slot order.
RenderedRules RenderRules(Platform& system, FileState& files,
                          const std::vector<const RuleFormat*>& formats, RuleJob& job,
                          std::vector<RuleUnit>& units, bool grouped,
                          const std::vector<std::vector<std::uint8_t>>& inputs, CompiledYara& last);

}  // namespace corvelan
