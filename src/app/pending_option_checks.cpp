// Placeholder so the program links until the option checks land; delete it then.
#include "app/option_checks.h"
#include "app/run.h"
namespace corvelan {
void CheckOptions(Run&) {}
void SetPasFileName(Run& run, std::string_view path) { run.PasFileName = std::string(path); }
}  // namespace corvelan
