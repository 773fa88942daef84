// Where comparing starts in every file: /GOTO, /END, or the entry point
// adjusted by /SETIP or /ADDIP and walked by /MACRO.
#pragma once

namespace corvelan {

struct Run;

void SetStartPositions(Run& run);

}  // namespace corvelan
