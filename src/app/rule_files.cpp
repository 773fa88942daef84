#include "app/rule_files.h"

#include <algorithm>
#include <string>
#include <vector>

#include "app/run.h"
#include "compare/output_file.h"
#include "platform/dos_paths.h"
#include "support/console.h"

namespace corvelan {

void PrepareRuleFiles(Run& run) {
  // Host paths of the outputs checked so far; two outputs in one file would
  // leave neither whole.
  std::vector<std::string> outputs;
  if (!run.Flag(OptNOPAS)) outputs.push_back(HostPathOf(run.System, run.PasFileName));
  for (const std::string* name : {&run.Host.YaraFile, &run.Host.ClamavFile, &run.Host.PeidFile}) {
    if (name->empty()) continue;
    // A long option's value is a host path as the shell gave it.
    const std::string host = AbsoluteHostPath(run.System, *name);
    CheckOutputFile(run, run, run.Flag(OptOVER), *name, host);
    const bool taken = std::any_of(outputs.begin(), outputs.end(), [&](const std::string& other) {
      return other == host || run.System.sameFile(other, host);
    });
    if (taken) FatalError(run, "The output file " + *name + " is named for two outputs.");
    outputs.push_back(host);
  }
  if (run.Host.RuleName.empty() && run.FileCount > 0) {
    run.Host.RuleName = DefaultRuleName(run.Slot(1).File.Name);
  }
}

}  // namespace corvelan
