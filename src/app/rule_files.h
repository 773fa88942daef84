// The rule files a run was asked to write, made ready before the comparison
// so that no work is done for a file that could not be written.
#pragma once

#include "rules/rule_text.h"
#include "rules/start_recipe.h"

namespace corvelan {

struct Run;

// Refuses each rule file of run.Host and the JSON file like the Pascal file
// (it exists without /OVER, it is an input file), when it is a directory and
// when it names the same file as the Pascal file or another output.
void PrepareRuleFiles(Run& run);

// Takes the date the rules and the reports carry, before anything can end the
// run, so that the report of a run that ends early has it too.
void TakeRuleDate(Run& run);

// Creates the rule files and has the walk keep the bytes they take.
void OpenRuleFiles(Run& run);

// How the run found its starts, and what its rules say of their source.
StartRecipe RecipeOf(Run& run);
RuleSource SourceOf(Run& run);

// After the walk: the rules of the family, written and self-tested.
void WriteRuleFiles(Run& run);

}  // namespace corvelan
