/*
 * Runs a menu loop that prints help pages built from the option table until a key outside 1 to 4
 * is pressed, then halts the run. Keys come through a reader that splits an extended key over two
 * calls, with the second half kept in the run between them. The pages share the one-line printer
 * of the banner code, so a changed table row shows up here without further edits.
 */
#include "app/help_system.h"

#include <string>
#include <string_view>

#include "app/banner.h"
#include "app/run.h"
#include "support/console.h"
#include "support/halt.h"
#include "support/option_table.h"

namespace corvelan {

namespace {
void ShowOptionsHelp(Run& run) {
  WriteBullet(run, RuleLine());
  WriteBullet(run, "Syntax of Corvelan: Corvelan [/option[-]] mask [/option[-]]");
  WriteBullet(run, "Available options:");
  for (int id = OptBIN; id <= LastOption; ++id) OptionHelpLine(run, id);
  WriteBullet(run, RuleLine());
}

void ShowMethodsHelp(Run& run) {
  WriteBullet(run, RuleLine());
  WriteBullet(run, "Available methods:");
  OptionHelpLine(run, OptSETIP);
  OptionHelpLine(run, OptADDIP);
  WriteBullet(run, RuleLine());
}

void ShowMacrosHelp(Run& run) {
  WriteBullet(run, RuleLine());
  WriteBullet(run, "Macros may have the form [number][cmd [cmd [...]]][number]...");
  WriteBullet(run, "a number always specifies the amount of bytes to skip, a cmd is always");
  WriteBullet(run, " an action like jump or so");
  WriteBullet(run, "");
  WriteBullet(run, "Available macro commands (case sensitive):");
  // The loop relies on the macro ids being contiguous and in display order between these two
  // bounds.
  for (int id = OptMacroC; id <= OptMacroSeparator; ++id) OptionHelpLine(run, id);
  WriteBullet(run, RuleLine());
}
}  // namespace

// A key without a character yields 0 first and its scan code on the next call. That next call
// returns at once without waiting, so a caller that gets 0 must call again before it asks for a
// new key.
std::uint8_t WaitForKey(Run& run) {
  if (run.HasPendingScanCode) {
    run.HasPendingScanCode = false;
    return run.PendingScanCode;
  }
  // The prompt has no line end yet; it must be on the screen before we wait.
  run.Messages().flush();
  const KeyPress key = run.System.waitForKey();
  if (key.CharCode == 0) {
    run.PendingScanCode = key.ScanCode;
    run.HasPendingScanCode = true;
  }
  return key.CharCode;
}

void HelpSystem(Run& run) {
  if (run.OutputRedirected) {
    WriteBullet(run, "The help system cannot work if the output is redirected ...");
    Halt(exit_code::HelpRedirected);
  }
  WriteBullet(run, "Interactive Corvelan help system:");
  bool leave = false;
  while (!leave) {
    WriteBullet(
        run, "(1) options \xB3 (2) methods \xB3 (3) macros \xB3 (4) all together \xB3 (rest) exit");
    // The two backspaces put the cursor on the blank between the parentheses, where the echoed key
    // then lands.
    DosWrite(run, " \xFE Your selection: ( )\b\b");
    const char key = static_cast<char>(WaitForKey(run));
    DosWrite(run, std::string_view(&key, 1));
    WriteNewLine(run);
    switch (key) {
      case '1':
        ShowOptionsHelp(run);
        break;
      case '2':
        ShowMethodsHelp(run);
        break;
      case '3':
        ShowMacrosHelp(run);
        break;
      case '4':
        ShowOptionsHelp(run);
        ShowMethodsHelp(run);
        ShowMacrosHelp(run);
        break;
      default:
        // An extended key arrives here as 0 and leaves the menu too; its scan code stays pending.
        leave = true;
        break;
    }
    WriteBullet(run, "");
  }
  Halt(exit_code::HelpLeft);
}

}  // namespace corvelan
