// What a run asks of its rules: how their starts were found, what they say
// of their source, and which checks and views it wants.
#pragma once

#include <string>
#include <vector>

#include "rules/rule_text.h"
#include "rules/start_recipe.h"

namespace corvelan {

struct RuleJob {
  std::string Name;  // "" for the family's default name
  StartRecipe Recipe;
  RuleSource Source;
  // Bytes the loader patches become wildcards (the default).
  bool RelocationWildcards = true;
  // Files and trees the YARA rule is checked against (--scan).
  std::vector<std::string> ScanPaths;
  // Files and trees of other families every rule is checked against
  // (--goodware), each "@FILE" already replaced by the paths it lists.
  std::vector<std::string> GoodwarePaths;
  // --search chose the start: a rule that still matches goodware is past
  // what the search can mend.
  bool Searched = false;
  // A warning of the YARA compiler refuses the rules, as yara's own flag does.
  bool FailOnWarnings = false;
  // Rule files that exist are added to (--append), never edited in place:
  // each is written whole again and checked whole.
  bool Append = false;
  // The files read as instructions, operands that hold layout masked (the
  // default); off, the rules are made byte by byte.
  bool OperandMasks = true;
  // The signature ends behind the first instruction that leaves the straight
  // line; off when /PASLEN asks for its length.
  bool BlockEnd = true;
  // Print the signature as instructions on standard output (--disasm).
  bool Disasm = false;
  // Each file's own text of every instruction, for the reports that show the
  // files side by side (--json, --html).
  bool FileTexts = false;
  // Inputs that share no signature get a rule per group that shares one and
  // a rule that matches what any of them matches (--groups).
  bool Groups = false;
};

}  // namespace corvelan
