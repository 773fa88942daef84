// Ending a run: every ending throws one RunHalt carrying the exit code. Only
// RunProgram (called by main) catches it, runs the exit handler once and
// returns the code.
#pragma once

namespace corvelan {

struct RunHalt {
  int Code;
};

[[noreturn]] inline void Halt(int code) { throw RunHalt{code}; }

namespace exit_code {
inline constexpr int Normal = 0;
inline constexpr int HelpLeft = 1;
inline constexpr int ConfigError = 1;
inline constexpr int HelpRedirected = 2;
inline constexpr int Fatal = 149;
inline constexpr int OutOfMemory = 203;
inline constexpr int CtrlBreak = 255;
}  // namespace exit_code

}  // namespace corvelan
