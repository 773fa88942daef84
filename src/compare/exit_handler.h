// Runs once at every ending: summary, closing files, keeping or deleting the
// Pascal file.
#pragma once

namespace corvelan {

struct Run;

void ExitHandler(Run& run);

}  // namespace corvelan
