// --search: before the comparison, the start of the family is looked for
// behind the start-up code its files share with unrelated programs; the
// start chosen is walked to as the macro that reaches it, so that the run
// goes on exactly as one given that /MACRO.
#pragma once

namespace corvelan {

struct Run;

void SearchFamilyStart(Run& run);

}  // namespace corvelan
