// The banner, the echo of the command line and the help line of one option.
#pragma once

namespace corvelan {

struct Run;

void ShowBanner(Run& run);
void EchoCommandLine(Run& run);
void OptionHelpLine(Run& run, int id);

}  // namespace corvelan
