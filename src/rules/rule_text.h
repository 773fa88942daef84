// The text of the three rule formats for one family signature: a YARA rule
// anchored by its condition, a ClamAV body signature (.ndb) and a PEiD
// database entry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rules/clamav_anchor.h"
#include "rules/signature.h"
#include "rules/start_recipe.h"
#include "rules/yara_condition.h"

namespace corvelan {

// What made the rule, for the comment block of the YARA file.
struct RuleSource {
  struct File {
    std::string BaseName;
    std::int32_t Start = 0;
    std::string Sha256;  // of the whole file, lower-case hex; "" without a digest
  };
  std::vector<File> Files;
  std::string Kind;     // as KindLabel names it
  std::string Author;   // "" leaves the line out
  std::string Date;     // YYYY-MM-DD
  std::string Options;  // the switches as given, "" when none
  std::string Macro;    // "" when none
  // What --goodware found, as counts ("0 of 4310"): a rate holds only for
  // files like those scanned, which the digest of their hashes names.
  struct GoodwareCount {
    std::uint64_t Hits = 0, Files = 0;
    std::string SetDigest;  // "" leaves the line out
  };
  std::optional<GoodwareCount> Goodware;
  // Positions the loader patches that became wildcards; none when the
  // patched bytes stay as the files hold them.
  std::optional<std::size_t> RelocatedWildcards;
  // What the YARA compiler warned of in the rule, kept with it.
  std::vector<std::string> YaraWarnings;
  // How a PE condition reads the entry; with the headers, why ("" if not said).
  PeReading Reading = PeReading::Headers;
  std::string ReadingNote;
  // Which group of the inputs the rule is for ("group 1 of 2"); "" for all of them.
  std::string Group;
  // The signature at the target of the jump a short straight line ends in,
  // found by the start steps with the command that follows that jump added.
  struct TargetString {
    Signature Tokens;
    StartRecipe Recipe;
    std::string Macro;  // the macro that reaches the target, as the comments name it
  };
  std::optional<TargetString> Target;
};

// YARA's regex engine stops after this many bytes: longer hex strings are
// cut here before they are written.
inline constexpr std::size_t YaraHexLimit = 4096;

// A YARA condition binds only a few positions in loops; every macro command
// beyond them repeats the expressions before it, so the text grows eightfold
// a command (eight commands: over a megabyte). More are refused.
inline constexpr std::size_t YaraMacroCommandLimit = 6;
std::size_t MacroCommandCount(const StartRecipe& recipe);

// One line of a signature read as instructions, as the YARA comments and
// --disasm show it.
struct SignatureLineView {
  std::int64_t Offset = 0;  // from the start position
  std::string Bytes;        // "E8 ?? ?? ?? ??"
  std::string Text;         // the instruction, or what the bytes are
};

// The signature's lines; a run of bytes the files decode apart is split into
// lines of at most 16 bytes.
std::vector<SignatureLineView> SignatureLineViews(const Signature& signature);

// The lines as --disasm prints them: offset, bytes, text.
std::vector<std::string> DisasmLines(const Signature& signature);

// One line per run of open positions of one reason, with the offsets the
// view shows: "+0002..+0003 open: the files differ".
std::vector<std::string> WildcardReasonLines(const Signature& signature);

std::string YaraRuleText(const std::string& name, const Signature& signature,
                         const StartRecipe& recipe, const RuleSource& source);

// A rule of the signature's bytes wherever they lie in a file: whether a
// file holds the code at all, however its start is reached.
std::string YaraBytesRuleText(const std::string& name, const Signature& signature);

// The rule that matches a file any of `groups` matches: rules of the same
// file, each made from a group of the inputs, which share no signature as a
// whole. `source` names every file of the groups.
std::string YaraUmbrellaText(const std::string& name, const std::vector<std::string>& groups,
                             const StartRecipe& recipe, const RuleSource& source);

struct ClamavRule {
  std::string Line;       // the .ndb line, with its line end; "" when Refusal says why not
  std::string Anchoring;  // how it is anchored when not at the PE entry; "" at EP+n
  std::string Refusal;
};

// The signature begins FrontTrim behind each file's start.
ClamavRule ClamavRuleText(const std::string& name, const Signature& signature,
                          const StartRecipe& recipe, const std::vector<ClamavFile>& files);

// `signature` with whole-byte wildcards only.
std::string PeidRuleText(const std::string& name, const Signature& signature,
                         const StartRecipe& recipe);

}  // namespace corvelan
