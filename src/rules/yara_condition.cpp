/*
 * Turns a start recipe into the text of a YARA condition. A start place, from a fixed offset, the
 * end of the file or the entry point of its kind, is carried through the recipe's macro steps as a
 * position with its RVA, and the signature is asked for at the place reached. Each stage appends
 * guards and bindings to one shared YaraDomain, so the stages must run in recipe order, with
 * finish last to close the open loops.
 */
#include "rules/yara_condition.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "exe/entry_steps.h"
#include "position/macro_steps.h"
#include "rules/yara_domain.h"

namespace corvelan {

namespace {
using Expr = YaraExpr;

// Keeps the order and repeats of `seen`. An empty result is valid: it tells the step that the
// family shows no opcode of that class.
std::vector<std::uint8_t> Among(const std::vector<std::uint8_t>& seen,
                                const std::vector<std::uint8_t>& accepted) {
  std::vector<std::uint8_t> out;
  for (const std::uint8_t op : seen) {
    if (std::find(accepted.begin(), accepted.end(), op) != accepted.end()) out.push_back(op);
  }
  return out;
}

class ConditionWriter {
 public:
  // module_ must be declared before d_, whose constructor reads it. It stays false for a recipe
  // that maps no RVAs, whatever reading was asked for.
  ConditionWriter(const StartRecipe& recipe, PeReading reading)
      : recipe_(recipe),
        module_(reading == PeReading::Module && UsesPeReading(recipe)),
        d_(UsesPeReading(recipe), module_, static_cast<int>(ObjectTableLookups(recipe))) {}

  std::string write(std::int32_t frontTrim, std::string_view stringName) {
    // This form returns before the loop below, so the recipe's steps play no part in it.
    if (recipe_.Base == StartBase::End && recipe_.EndsAtNewHeader) {
      return endBeforeNewHeader(frontTrim, stringName);
    }
    Place<Expr> at = start();
    for (std::size_t i = 0; i < recipe_.Steps.size(); ++i) at = step(recipe_.Steps[i], i + 1, at);
    return d_.finish(std::string(stringName), at.Position + frontTrim);
  }

 private:
  Place<Expr> start() {
    // Tested before the file kind, so a fixed offset brings no signature guard with it.
    if (recipe_.Base == StartBase::Goto) {
      d_.Note("the offset given for every file");
      return {Expr(recipe_.BaseValue), Expr(0)};
    }
    if (recipe_.Base == StartBase::End) {
      d_.Note("this far in front of the end of the file");
      return {Expr::Name("filesize") - recipe_.BaseValue, Expr(0)};
    }
    switch (recipe_.Kind) {
      case NormalFile:
        d_.Note(recipe_.Ip == IpChange::None ? "a COM file starts at its first byte"
                                             : "the IP given, as a file position");
        return {Expr(recipe_.Ip == IpChange::None ? 0 : recipe_.IpValue), Expr(0)};
      case DosExe: {
        // Only sets a flag: the test is written in front of the next line the domain puts out.
        d_.ExpectDosSignature();
        Expr ip = d_.U16(Expr(mz::InitialIpField));
        if (recipe_.Ip == IpChange::Set) ip = Expr(recipe_.IpValue);
        if (recipe_.Ip == IpChange::Add) ip = ip + recipe_.IpValue;
        return {DosEntryStep(d_, ip), Expr(0)};
      }
      case LinearExe:
        d_.ExpectDosSignature();
        d_.Expect(d_.U16(d_.NewHeader()), {le::Signature, le::LxSignature}, StepFault::None);
        d_.Note("a linear executable is compared from its first byte");
        return {Expr(0), Expr(0)};
      case NewExe:
        d_.ExpectDosSignature();
        return {NeEntryStep(d_), Expr(0)};
      case PortableExe:
        // The pe module does its own header check, and its fields are undefined in a file that is
        // no PE.
        if (!module_) d_.ExpectDosSignature();
        return PeEntryStep(d_);
    }
    return {Expr(0), Expr(0)};
  }

  // Both cases are written out as one expression. With BaseValue 16 and frontTrim 2, `back` is
  // -14, so the signature is asked for at uint32(0x3C) - 15 or at filesize - 14.
  std::string endBeforeNewHeader(std::int32_t frontTrim, std::string_view stringName) {
    const std::string cut = std::string(YaraDosSignatureTest) +
                            " and int32(0x3C) > uint16(0x08) * 16 and int32(0x3C) < filesize";
    const std::int64_t back = std::int64_t{frontTrim} - recipe_.BaseValue;
    const std::string sig(stringName);
    d_.Note("this far in front of the end, which a new-header offset inside the file moves");
    return d_.finish("((" + cut + ") and " + sig + " at " + (d_.NewHeader() - 1 + back).text() +
                     ") or (not (" + cut + ") and " + sig + " at " +
                     (Expr::Name("filesize") + back).text() + ")");
  }

  Place<Expr> step(const MacroStep& step, std::size_t number, const Place<Expr>& at) {
    // A skip writes no note but still counts: a jump after one skip is noted as step 2.
    if (step.Letter == 0) return SkipStep(d_, at, step.Skip);
    d_.Note("step " + std::to_string(number) + ": " + std::string(1, step.Letter));
    switch (step.Letter) {
      case 'j':
        return NearJumpStep(d_, at, Among(step.Opcodes, steps::NearJumps),
                            Among(step.Opcodes, steps::ShortJumps));
      case 'k':
        return Jump32Step(d_, at);
      case 'r':
        return RvaJumpStep(d_, at);
      case 'm':
        return MovJumpStep(d_, at, step.Opcodes, recipe_.Kind == NormalFile);
      case 'c':
        return LongCallStep(d_, at);
      case 'f':
        return FarTargetStep(d_, FarPointerStep(d_, at.Position), at.Rva);
      default:
        return at;
    }
  }

  const StartRecipe& recipe_;
  const bool module_;
  YaraDomain d_;
};
}  // namespace

bool UsesPeReading(const StartRecipe& recipe) {
  return recipe.Kind == PortableExe && recipe.Base == StartBase::Entry;
}

std::string YaraCondition(const StartRecipe& recipe, std::int32_t frontTrim,
                          std::string_view stringName, PeReading reading) {
  return ConditionWriter(recipe, reading).write(frontTrim, stringName);
}

// A PE entry with two 'r' steps gives 1 + 2 = 3, just within YaraObjectTableLookupLimit.
std::size_t ObjectTableLookups(const StartRecipe& recipe) {
  return (UsesPeReading(recipe) ? 1 : 0) + static_cast<std::size_t>(std::count_if(
                                               recipe.Steps.begin(), recipe.Steps.end(),
                                               [](const MacroStep& s) { return s.Letter == 'r'; }));
}

}  // namespace corvelan
