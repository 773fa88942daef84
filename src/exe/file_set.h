// The set of opened files, built from the file masks of the command line.
#pragma once

namespace corvelan {

struct Run;

void BuildFileSet(Run& run);

}  // namespace corvelan
