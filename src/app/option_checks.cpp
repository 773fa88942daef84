#include "app/option_checks.h"

#include <string>
#include <vector>

#include "app/long_options.h"
#include "app/run.h"
#include "support/console.h"
#include "support/position_arithmetic.h"
#include "support/text.h"

namespace corvelan {

namespace {
// On DOS the name was cut at 30 characters; host paths are longer, and a cut
// name would write the signature somewhere the user never named. The only
// bound left is the text limit, which a parameter never exceeds.
constexpr std::size_t PasFileNameLimit = MaxTextLength;

void RequireValue(Run& run, int id) {
  if (run.Flag(id) && run.Params.SwitchText(KeywordOf(id)).empty()) {
    FatalError(run, "Please give a value for option " + std::string(KeywordOf(id)));
  }
}

void CheckExclusive(Run& run, int a, int b) {
  if (run.Flag(a) && run.Flag(b)) {
    FatalError(run, "It's not possible to use /" + std::string(KeywordOf(a)) + " and /" +
                        std::string(KeywordOf(b)) + " at the same time");
  }
}

void CheckRange(Run& run, int id, std::int32_t& setting, std::int32_t minimum,
                std::int32_t maximum) {
  if (!run.Flag(id)) return;
  setting = run.Params.SwitchNumber(KeywordOf(id));
  if (setting < minimum || setting > maximum) {
    FatalError(run, InvalidValueText(id) + ". Valid values are between " + DecText(minimum) +
                        " and " + DecText(maximum) + ".");
  }
}

void CheckMinimum(Run& run, int id, std::int32_t& setting, std::int32_t minimum) {
  if (!run.Flag(id)) return;
  setting = run.Params.SwitchNumber(KeywordOf(id));
  if (setting < minimum) {
    FatalError(run,
               InvalidValueText(id) + ". Valid values are greater than " + DecText(minimum) + ".");
  }
}

void TakeText(Run& run, int id, std::string& setting) {
  if (run.Flag(id)) setting = run.Params.SwitchText(KeywordOf(id));
}

// The absolute value without overflow: the smallest number stays as it is,
// like the 32-bit negation it comes from.
std::int32_t Magnitude(std::int32_t value) {
  if (value >= 0) return value;
  return Wrap32(-std::int64_t{value});
}
}  // namespace

void CheckOptions(Run& run) {
  for (const int id : {OptSETIP, OptADDIP, OptEND, OptMAGIC, OptSTOPB, OptSTOPE, OptSTOPM, OptGOTO,
                       OptNAME, OptPASLEN, OptMACRO}) {
    RequireValue(run, id);
  }

  constexpr int ExclusivePairs[][2] = {
      {OptADDIP, OptSETIP}, {OptADDIP, OptGOTO},  {OptADDIP, OptEND}, {OptEND, OptGOTO},
      {OptEND, OptSETIP},   {OptGOTO, OptSETIP},  {OptBIN, OptEXT},   {OptBIN, OptDIFF},
      {OptNOPAS, OptNOCON}, {OptNOPAS, OptPASLEN}};
  for (const auto& pair : ExclusivePairs) CheckExclusive(run, pair[0], pair[1]);

  if (run.Flag(OptNOCON) && run.OutputRedirected) {
    FatalError(run, "What the heck you want to redirect?");
  }

  CheckRange(run, OptSETIP, run.IpValue, 0, 65535);
  CheckRange(run, OptADDIP, run.IpValue, -65534, 65535);

  std::int32_t magic = 0;
  CheckRange(run, OptMAGIC, magic, 0, 255);
  if (run.Flag(OptMAGIC)) {
    const auto byte = static_cast<std::uint8_t>(magic);
    VerboseBullet(run, "Setting magic number to [" + DecText(magic) + " / " + HexByte(byte) + "h]");
    run.MagicByte = byte;
  }

  run.EndValue = Magnitude(run.Params.SwitchNumber(KeywordOf(OptEND)));

  CheckMinimum(run, OptSTOPB, run.StopBValue, 1);
  CheckMinimum(run, OptSTOPE, run.StopEValue, 1);
  CheckMinimum(run, OptSTOPM, run.StopMValue, 1);
  CheckMinimum(run, OptGOTO, run.GotoValue, 0);
  std::int32_t pasLength = 0;
  CheckMinimum(run, OptPASLEN, pasLength, 1);
  if (run.Flag(OptPASLEN)) {
    VerboseBullet(run, "Setting Pascal file length to [" + DecText(pasLength) + " / " +
                           HexLong(pasLength) + "h]");
    run.PasLength = pasLength;
  }

  std::string name;
  TakeText(run, OptNAME, name);
  if (run.Flag(OptNAME)) {
    // A cut name would write the signature somewhere the user never named.
    if (run.Params.IsSwitchCut(KeywordOf(OptNAME))) {
      FatalError(run, "The new Pascal filename is too long: a switch holds at most " +
                          DecText(static_cast<std::int32_t>(MaxTextLength)) + " characters.");
    }
    VerboseBullet(run, "Setting Pascal filename to " + name);
    SetPasFileName(run, name);
  }

  TakeText(run, OptMACRO, run.MacroText);

  if (run.Flag(OptDIFF) && !run.Flag(OptNOPAS)) {
    run.SetFlag(OptNOPAS, true);
    VerboseBullet(run, "Disabling output of pascal file in difference mode");
  }
  if (run.Flag(OptBIN) && !run.Flag(OptNODIS)) {
    run.SetFlag(OptNODIS, true);
    VerboseBullet(run, "Disabling disassembly in binary mode");
  }
}

namespace {
std::vector<std::string> UnknownSwitches(const Run& run) {
  // "h" and "?" call the help as well as HELP does.
  std::vector<std::string_view> keywords = {"h", "?"};
  for (int id = FirstOption; id <= LastOption; ++id) keywords.push_back(KeywordOf(id));
  return run.Params.SwitchesMatchingNone(keywords);
}
}  // namespace

void RefuseOneDashLongOptions(Run& run) {
  // No DOS-style run can mean such a word: it matches no switch and would
  // only be ignored, while the run wrote what nobody asked for.
  for (const std::string& text : UnknownSwitches(run)) {
    const std::string spelled = TwoDashSpelling(text);
    if (!spelled.empty()) FatalError(run, text + ": long options take two dashes: " + spelled);
  }
}

void WarnUnknownSwitches(Run& run) {
  for (const std::string& text : UnknownSwitches(run)) {
    WriteProblem(run, "Unknown option " + text + " ignored");
  }
}

void ApplyPascalOption(Run& run) {
  if (run.Host.PascalFile.empty()) return;
  if (run.Flag(OptNAME))
    FatalError(run, "It's not possible to use /NAME and --pascal at the same time");
  SetPasFileName(run, run.Host.PascalFile);
}

bool PascalFileNamed(const Run& run) { return run.Flag(OptNAME) || !run.Host.PascalFile.empty(); }

void SetPasFileName(Run& run, std::string_view path) {
  std::string s(path);
  std::string drive;
  std::string directory;

  const auto colon = s.find(':');
  if (colon != std::string::npos) {
    if (colon != 1) {
      FatalError(run, "The position of the \":\" in the new Pascal filename is invalid");
    }
    drive = s.substr(0, 2);
    s.erase(0, 2);
  }

  for (auto p = s.find('\\'); p != std::string::npos; p = s.find('\\')) {
    // A backslash right after the directory collected so far means two in a row.
    if (p == 0 && !directory.empty()) {
      FatalError(run, "An invalid backslash was found in the new Pascal filename");
    }
    directory.append(s, 0, p + 1);
    s.erase(0, p + 1);
  }

  const std::string file = s.empty() ? run.PasFileName : s;
  std::string joined = drive + directory + file;
  if (joined.size() > PasFileNameLimit) joined.resize(PasFileNameLimit);
  run.PasFileName = std::move(joined);
}

}  // namespace corvelan
