// --json=FILE: the run as one JSON document, written when the run ends, on
// every ending after the options were read, with the exit status; "-" puts
// it on standard output, which then holds nothing else.
#pragma once

namespace corvelan {

struct Run;

// After the options: refuses a JSON file that exists without /OVER, and
// standard output shared with the listing or /BIN's bytes.
void CheckJsonOutput(Run& run);

// Before the exit handler closes the files: their names and sizes, where the
// run ended before its input lines.
void NoteOpenedInputs(Run& run);

// Writes the document; a failure ends the run with its I/O error.
void WriteJsonOutput(Run& run, int exitStatus);

}  // namespace corvelan
