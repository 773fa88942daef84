// Placeholder so the program links until configuration, banner and help land; delete it then.
#include "app/banner_help.h"
#include "app/config_file.h"
#include "app/run.h"
#include "support/halt.h"
namespace corvelan {
void ReadConfiguration(Run&) {}
void ShowBanner(Run&) {}
void EchoCommandLine(Run&) {}
void OptionHelpLine(Run&, int) {}
std::uint8_t WaitForKey(Run&) { return 0; }
void HelpSystem(Run&) { Halt(1); }
}  // namespace corvelan
