// Checks of the options as a whole and the settings derived from them.
#pragma once

#include <string_view>

namespace corvelan {

struct Run;

void CheckOptions(Run& run);
// A switch of one "-" or "/" that matches no keyword but spells a long
// option (-yara=b.yar) ends the run before anything is written.
void RefuseOneDashLongOptions(Run& run);
// One warning bullet per switch that matches no keyword, so that a typo such
// as /PASLN40 does not pass unnoticed.
void WarnUnknownSwitches(Run& run);
void SetPasFileName(Run& run, std::string_view path);
// --pascal=FILE names the Pascal file as /NAME does; both at once are refused.
void ApplyPascalOption(Run& run);
// Whether /NAME (command line or configuration file) or --pascal named the
// Pascal file.
bool PascalFileNamed(const Run& run);

}  // namespace corvelan
