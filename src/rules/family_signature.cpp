/*
 * Picks one of three ways to make a family's signature and records the choice as notes. Without a
 * mode, or with operand masks off, it goes byte by byte; else BuildInstructionSignature reads the
 * files as code, and a straight line with too few fixed bytes gives way to the first bytes of the
 * files. Each way out sets Tokens and adds a note of its own, after the one on .NET entries if
 * there is one.
 */
#include "rules/family_signature.h"

#include <cctype>

#include "disasm/opcodes.h"
#include "rules/instruction_signature.h"

namespace corvelan {

namespace {
// The macro command that follows the jump the straight line ends in, or 0.
char FollowingCommand(const std::vector<std::uint8_t>& code, std::size_t at, CpuMode mode,
                      ExeKind kind) {
  // The offset must lie inside the code; only the byte behind it is tested for below.
  const std::uint8_t opcode = code[at];
  if (opcode == OpShortJump) return 'j';
  // In a PE file a near jump gives a command whatever the mode, elsewhere only in 16-bit code; a
  // 32-bit one in another kind of file ends at 0.
  if (opcode == OpNearJump) {
    if (kind == PortableExe) return 'r';
    if (mode == CpuMode::Real16) return 'j';
  }
  // Several instructions share opcode FF and the ModRM byte tells them apart, so that byte must be
  // there to be read.
  if (opcode == OpGroupFF && mode == CpuMode::Real16 && at + 1 < code.size() &&
      code[at + 1] == ModRmFarJumpDirect) {
    return 'f';
  }
  return 0;
}

std::string Plural(std::size_t count, const std::string& what) {
  return std::to_string(count) + " " + what + (count == 1 ? "" : "s");
}
}  // namespace

FamilySignature BuildFamilySignature(const FamilyInput& input) {
  FamilySignature result;
  const CodeView& view = input.View;
  // This adds a note only: a signature is still built below.
  if (view.Clr == ClrEntry::Stub) {
    result.Notes.push_back(
        "A .NET program enters through the jmp [_CorExeMain] that every .NET program holds: no "
        "entry-point rule tells .NET programs apart");
  } else if (view.Clr == ClrEntry::NoEntryCode) {
    result.Notes.push_back(
        "A .NET program with entry point 0 has no entry code, the rule is read from its MZ "
        "header: no entry-point rule tells .NET programs apart");
  }
  if (!input.OperandMasks || !view.Mode) {
    result.Tokens = BuildSignature(
        {.Files = input.Files, .Form = WildcardForm::Nibbles, .ForcedWildcards = input.Patched});
    result.Notes.push_back(
        "Signature made byte by byte: " +
        (input.OperandMasks ? view.ByteLevelReason : std::string("--byte-wildcards is given")));
    return result;
  }
  const InstructionInput code{.Files = input.Files,
                              .Mode = *view.Mode,
                              .Images = view.Images,
                              .SmallAddresses = view.SmallAddresses,
                              .Patched = input.Patched,
                              .BlockEnd = input.BlockEnd,
                              .FileTexts = input.FileTexts,
                              .Decoded = input.Decoded};
  InstructionSignature built = BuildInstructionSignature(code);
  // Taken before the branches, so that each result from here on carries them.
  result.Resyncs = std::move(built.Resyncs);
  const std::string bits = std::to_string(ModeBits(*view.Mode)) + "-bit";
  if (built.NoCommonStream) {
    result.Tokens = std::move(built.Tokens);
    result.Notes.push_back("Signature made byte by byte: the files share no " + bits +
                           " instruction at their start");
    return result;
  }
  const std::size_t fixed = built.Tokens.fixedCount();
  // With a block end, 7 fixed bytes fall back and 8 do not; without one the line is kept however
  // few it has.
  if (built.BlockEnd && fixed < StrongFixedBytes) {
    const char command =
        FollowingCommand(input.Files.front(), *built.BlockEnd, *view.Mode, input.Kind);
    // The offset is appended as digits, so a macro that ends in a digit would run into it: "j1"
    // and offset 5 would read "j15j". The cast is needed because isdigit is undefined for negative
    // chars.
    const bool appendable =
        input.Macro.empty() || !std::isdigit(static_cast<unsigned char>(input.Macro.back()));
    if (command != 0 && appendable) {
      result.Follow = FamilySignature::Jump{*built.BlockEnd, command};
      // Offset 0 is left out of the text: an empty macro and command j give /MACROj at 0 and
      // /MACRO5j at 5.
      result.Notes.push_back(
          "The straight line ends in a jump a macro follows: /MACRO" + input.Macro +
          (*built.BlockEnd > 0 ? std::to_string(*built.BlockEnd) : std::string()) + command);
    }
    // Made whether or not Follow is set, so the result has tokens for this start either way.
    result.Tokens = BuildStartBytesSignature(code, ShortLineFallbackBytes);
    result.Notes.push_back("Signature made of the first " + std::to_string(ShortLineFallbackBytes) +
                           " bytes as the files hold them: the straight line at the start has " +
                           Plural(fixed, "fixed byte") + ", too few for a rule");
    return result;
  }
  result.Tokens = std::move(built.Tokens);
  if (result.Tokens.Lines.empty()) {
    result.Notes.push_back("Signature read as " + bits + " code: no fixed byte is left of it");
    return result;
  }
  result.Notes.push_back(
      "Signature made of " + Plural(result.Tokens.Lines.size(), "line") + " of " + bits +
      " code, operands that hold addresses or distances masked" +
      (built.BlockEnd ? ", up to the first instruction that leaves the straight line" : ""));
  return result;
}

}  // namespace corvelan
