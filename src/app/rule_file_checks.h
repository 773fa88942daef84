// Refusals of the rule files a run was asked to write, made before the
// comparison so that no work is done for a file that could not be written.
#pragma once

namespace corvelan {

struct Run;

// Each rule file of run.Host is refused like the Pascal file (it exists
// without /OVER, it is an input file), and when it names the same file as
// the Pascal file or another rule file.
void CheckRuleFiles(Run& run);

}  // namespace corvelan
