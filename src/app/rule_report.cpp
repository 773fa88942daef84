/*
 * Puts into words how each input's start was reached and gives the same facts to the console and
 * the reports. ChooseRuleRunView needs the long options already applied to run.Host. ReportInputs
 * runs after the walk and calls HowReached for each slot, which adds the options that moved the
 * start to the base BaseOf names.
 */
#include "app/rule_report.h"

#include "app/run.h"
#include "exe/code_machine.h"
#include "exe/kind_detection.h"
#include "support/console.h"
#include "support/text.h"

namespace corvelan {

namespace {
// /GOTO is tested before /END and so wins when both flags are set. An EndValue of 16 gives
// "/END16, 16 bytes before the end".
std::string BaseOf(Run& run) {
  if (run.Flag(OptGOTO)) return "/GOTO" + DecText(run.GotoValue);
  if (run.Flag(OptEND)) {
    return "/END" + DecText(run.EndValue) + ", " + DecText(run.EndValue) + " bytes before the end";
  }
  switch (run.CommonKind) {
    case DosExe:
      return "the entry point CS:IP";
    case NewExe:
    case PortableExe:
      return "the entry point";
    case NormalFile:
    case LinearExe:
      break;
  }
  return "the first byte";
}
}  // namespace

void ChooseRuleRunView(Run& run) {
  run.RuleRun = run.Host.ruleRun();
  // GatherOptions switches this on again for /EXT, so this must run before that step.
  run.ProgressShown = !run.RuleRun;
  run.ListingShown = !run.RuleRun || run.Host.Listing;
}

std::string HowReached(Run& run, int k) {
  std::string how = BaseOf(run);
  if (run.Flag(OptGOTO) || run.Flag(OptEND)) return how;
  if (run.Flag(OptSETIP)) how += " with IP set to " + DecText(run.IpValue);
  if (run.Flag(OptADDIP)) how += " with " + DecText(run.IpValue) + " added to IP";
  if (run.Flag(OptMACRO)) {
    how += ", then /MACRO" + run.MacroText;
    // Opcodes belong to the slot: one macro can pass over different instructions in different
    // files.
    const std::vector<std::uint8_t>& opcodes = run.Slot(k).MacroOpcodes;
    if (!opcodes.empty()) how += " over";
    for (const std::uint8_t opcode : opcodes) how += " " + HexByte(opcode) + "h";
  }
  return how;
}

void ReportInputs(Run& run) {
  for (int k = 1; k <= run.FileCount; ++k) {
    const FileSlot& slot = run.Slot(k);
    const InputReport input{.Path = slot.File.Name,
                            .Size = slot.File.Size,
                            .Kind = std::string(KindName(run.CommonKind)),
                            .Machine = MachineName(MachineOf(slot, run.CommonKind)),
                            .Entry = slot.EntryPosition,
                            .Start = slot.StartPosition,
                            .Reached = HowReached(run, k),
                            .MacroOpcodes = slot.MacroOpcodes,
                            .MacroTrace = slot.MacroTrace};
    // Prints StartPosition, since the walk has moved the file's own position on.
    WriteBullet(run, input.Path + ": " + input.Kind + ", start at " +
                         slot.File.positionText(slot.StartPosition) + ": " + input.Reached);
    run.Inputs.push_back(input);
  }
}

}  // namespace corvelan
