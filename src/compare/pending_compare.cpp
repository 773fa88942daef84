// Placeholder so the program links until comparison and outputs land; delete it then.
#include "compare/compare_loop.h"
#include "app/run.h"
namespace corvelan {
void ReportCompareTotal(Run&) {}
void CompareFiles(Run&) {}
}  // namespace corvelan
