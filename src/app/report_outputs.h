// --json=FILE and --html=FILE: the run as one JSON document and as one page,
// written when the run ends, on every ending after the options were read,
// with the exit status; "-" puts one of them on standard output, which then
// holds nothing else.
#pragma once

namespace corvelan {

struct Run;

// After the options: refuses a report file that exists without /OVER, and
// standard output shared with the listing, /BIN's bytes or the other report.
void CheckReportOutputs(Run& run);

// Before the exit handler closes the files: their names and sizes, where the
// run ended before its input lines.
void NoteOpenedInputs(Run& run);

// Writes the reports asked for; a failure ends the run with its I/O error.
void WriteReportOutputs(Run& run, int exitStatus);

}  // namespace corvelan
