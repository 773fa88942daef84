// CORVELAN.CFG: options that hold for every run.
#pragma once

namespace corvelan {

struct Run;

void ReadConfiguration(Run& run);

}  // namespace corvelan
