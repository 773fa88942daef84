/*
 * Turns a signature and the facts about its files into rule text for YARA, ClamAV and PEiD, and
 * into rows for a disassembly listing. The formats share the helpers that spell tokens as hex, and
 * SignatureLineViews cuts instruction lines into the rows that both the YARA hex string and the
 * listing show. Where a rule must match is decided elsewhere: YaraCondition and ChooseClamavAnchor
 * supply that part, and this code places it in the text. The functions return what they build and
 * keep no state, so a rule can be rendered again with more facts in its source. Rule names go in
 * unescaped and must already be valid for their format.
 */
#include "rules/rule_text.h"

#include <algorithm>
#include <cstdio>

#include "rules/yara_condition.h"

namespace corvelan {

namespace {
// One row width for instruction rows, plain hex rows and the listing, so that they break at the
// same places.
constexpr std::size_t YaraTokensPerLine = 16;
// ClamAV: a target type that stands for any file, and one for PE files,
// the only kind it knows an entry point of.
constexpr int ClamavAnyFile = 0;
constexpr int ClamavPeFile = 1;

std::string Token(const SignatureToken& token, const char* digits) {
  std::string text;
  text += (token.Mask & 0xF0) ? digits[token.Value >> 4] : '?';
  text += (token.Mask & 0x0F) ? digits[token.Value & 0x0F] : '?';
  return text;
}

// A row break takes the place of the separator, so no row ends in a stray space. With perLine 16
// the break comes before tokens 16, 32 and so on; perLine 0 keeps everything on one line and
// lineStart unused.
std::string HexTokens(const Signature& signature, const char* digits, const std::string& separator,
                      std::size_t perLine, const std::string& lineStart) {
  std::string text;
  for (std::size_t i = 0; i < signature.Tokens.size(); ++i) {
    if (i > 0) text += (perLine != 0 && i % perLine == 0) ? "\n" + lineStart : separator;
    text += Token(signature.Tokens[i], digits);
  }
  return text;
}

// The hex of tokens [first, first + count), space-separated.
std::string TokenRun(const Signature& signature, std::size_t first, std::size_t count) {
  // The caller keeps first + count within Tokens; it is not checked here.
  std::string text;
  for (std::size_t i = first; i < first + count; ++i) {
    if (i > first) text += ' ';
    text += Token(signature.Tokens[i], "0123456789ABCDEF");
  }
  return text;
}

// The longest instruction's bytes fit this column, so that the texts line up.
constexpr std::size_t BytesColumn = 15 * 3;
constexpr std::string_view HexIndent = "            ";

// Pads but never cuts. 15 bytes take 44 characters and get one space, while a full row of 16 takes
// 47 and pushes its text two columns right.
std::string Padded(std::string text, std::size_t width) {
  if (text.size() < width) text.resize(width, ' ');
  return text;
}

// The instruction texts stand as comments inside the hex string, which YARA skips. They go in as
// they are, so a text must stay on one line. Tokens reach the rule through Lines here, so Lines
// has to cover every token.
std::string YaraHexLines(const Signature& signature) {
  std::string text = "{\n";
  for (const SignatureLineView& line : SignatureLineViews(signature)) {
    text += std::string(HexIndent) + Padded(line.Bytes, BytesColumn) + " // " + line.Text + "\n";
  }
  return text + "        }";
}

std::string WildcardReasons(const Signature& signature) {
  return "// Wildcards: " + std::to_string(signature.countOf(WildcardReason::Layout)) +
         " byte(s) of operands that hold addresses or distances, " +
         std::to_string(signature.countOf(WildcardReason::Differs)) + " where the files differ, " +
         std::to_string(signature.countOf(WildcardReason::Relocated)) + " the loader patches\n";
}

// The hex half shows the 32-bit pattern: 256 gives "256 (100h)", -1 gives "-1 (FFFFFFFFh)". The
// longest result has 23 characters and fits the buffer.
std::string StartText(std::int32_t start) {
  char text[32];
  std::snprintf(text, sizeof text, "%d (%Xh)", start, static_cast<unsigned>(start));
  return text;
}
// The length of the UTF-8 sequence at `at`, 0 when none starts there.
std::size_t Utf8Length(std::string_view text, std::size_t at) {
  // C0h and C1h are refused as lead bytes because they could only start overlong forms, F5h and
  // above because they would pass the last Unicode code point. A continuation byte on its own is
  // no lead either.
  const auto lead = static_cast<unsigned char>(text[at]);
  const std::size_t length = lead < 0x80                   ? 1
                             : lead >= 0xC2 && lead < 0xE0 ? 2
                             : lead >= 0xE0 && lead < 0xF0 ? 3
                             : lead >= 0xF0 && lead < 0xF5 ? 4
                                                           : 0;
  // A sequence cut off by the end of the text counts as none, which also keeps the loop below
  // inside the text.
  if (length == 0 || at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 0;
  }
  return length;
}

// A file name, a switch or a macro as a comment: a control character (a line
// feed would end the comment, a NUL the rule text) and a byte that is not
// UTF-8 are shown as "?", so the rule file stays one readable text.
std::string CommentText(std::string_view text) {
  std::string comment;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = Utf8Length(text, i);
    const auto c = static_cast<unsigned char>(text[i]);
    // Only one byte is skipped, so the bytes after a broken lead are judged anew: E2h 28h 41h
    // becomes "?(A".
    if (length == 0 || c < 0x20 || c == 0x7F) {
      comment += '?';
      ++i;
      continue;
    }
    comment.append(text.substr(i, length));
    i += length;
  }
  return comment;
}

// Any text as a YARA string: every byte outside printable ASCII as \xHH, so
// that a quote, a backslash or a line feed in a file name cannot end it.
std::string YaraString(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    // Without the unsigned cast a byte such as C3h could be sign-extended and print as more than
    // two hex digits.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (byte < 0x20 || byte >= 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      quoted += escape;
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

// The files a rule rests on, each set of equal bytes once: a copy given again
// adds no sample. Files without a digest count one each.
std::vector<const RuleSource::File*> DistinctFiles(const RuleSource& source) {
  // The pointers lead into source.Files, so they hold only while the source lives unchanged. The
  // first file of each set of equal bytes is the one kept.
  std::vector<const RuleSource::File*> distinct;
  for (const RuleSource::File& file : source.Files) {
    const bool seen = !file.Sha256.empty() &&
                      std::any_of(distinct.begin(), distinct.end(), [&](const RuleSource::File* f) {
                        return f->Sha256 == file.Sha256;
                      });
    if (!seen) distinct.push_back(&file);
  }
  return distinct;
}

// What the rule matches, in words: the kind, where the signature is, how many samples.
std::string Description(const StartRecipe& recipe, const RuleSource& source) {
  std::string where;
  switch (recipe.Base) {
    case StartBase::Goto:
      where = "at file offset " + std::to_string(recipe.BaseValue);
      break;
    case StartBase::End:
      where = std::to_string(recipe.BaseValue) + " bytes before the end";
      break;
    case StartBase::Entry:
      where = recipe.Kind == NormalFile || recipe.Kind == LinearExe ? "at the start"
                                                                    : "at the entry point";
      // A change of IP is named only for a start at the entry, since the other bases do not begin
      // there.
      if (recipe.Ip == IpChange::Set) where += " with IP set to " + std::to_string(recipe.IpValue);
      if (recipe.Ip == IpChange::Add) where += " with IP plus " + std::to_string(recipe.IpValue);
      break;
  }
  if (!source.Macro.empty()) where += " and the macro " + source.Macro;
  // Copies do not count: three files of kind PE32, two of them equal, started at the entry point,
  // read "PE32 family of 2 samples, code at the entry point".
  const std::size_t count = DistinctFiles(source).size();
  return source.Kind + " family of " + std::to_string(count) +
         (count == 1 ? " sample" : " samples") + ", code " + where +
         (source.Group.empty() ? std::string() : ", " + source.Group);
}

// Every value passes through YaraString, so file data and options cannot end the string early. The
// key "hash" may repeat, once for each distinct digest, which YARA allows in meta.
std::string MetaBlock(const StartRecipe& recipe, const RuleSource& source) {
  const std::string indent(8, ' ');
  std::string text = "    meta:\n";
  const auto line = [&](const char* key, const std::string& value) {
    text += indent + key + " = " + YaraString(value) + "\n";
  };
  line("description", Description(recipe, source));
  if (!source.Author.empty()) line("author", source.Author);
  line("date", source.Date);
  // CORVELAN_VERSION has to be a string literal, because it is joined to the text before it at
  // compile time.
  line("generator", "Corvelan " CORVELAN_VERSION);
  for (const RuleSource::File* file : DistinctFiles(source)) {
    if (!file->Sha256.empty()) line("hash", file->Sha256);
  }
  // Unset until the goodware was scanned with the YARA rules; RenderRules then renders the rule a
  // second time. So "0 of 500" means scanned without a hit, and no line means not counted.
  if (source.Goodware) {
    line("goodware",
         std::to_string(source.Goodware->Hits) + " of " + std::to_string(source.Goodware->Files));
    if (!source.Goodware->SetDigest.empty()) line("goodware_set", source.Goodware->SetDigest);
  }
  line("options", source.Options);
  return text;
}
}  // namespace

std::vector<SignatureLineView> SignatureLineViews(const Signature& signature) {
  std::vector<SignatureLineView> views;
  for (const SignatureLine& line : signature.Lines) {
    std::string text =
        line.Text.empty() ? "bytes the files do not share as one instruction" : line.Text;
    if (line.Variants > 1) text += "  (" + std::to_string(line.Variants) + " values)";
    // Long lines are cut into rows that each repeat the text. Offsets count from the start
    // position, with the trimmed front included: FrontTrim 2, First 5 and Count 20 give a row of
    // 16 at offset 7 and one of 4 at offset 23. A line with Count 0 gives no row.
    for (std::size_t done = 0; done < line.Count; done += YaraTokensPerLine) {
      const std::size_t count = std::min(YaraTokensPerLine, line.Count - done);
      views.push_back(
          {std::int64_t{signature.FrontTrim} + static_cast<std::int64_t>(line.First + done),
           TokenRun(signature, line.First + done, count), text});
    }
  }
  return views;
}

std::vector<std::string> DisasmLines(const Signature& signature) {
  std::vector<std::string> lines;
  // At least four hex digits, so the columns line up up to offset FFFFh; a larger offset widens
  // its row.
  const auto offsetText = [](std::int64_t offset) {
    char text[32];
    std::snprintf(text, sizeof text, "+%04llX  ", static_cast<unsigned long long>(offset));
    return std::string(text);
  };
  for (const SignatureLineView& line : SignatureLineViews(signature)) {
    lines.push_back(offsetText(line.Offset) + Padded(line.Bytes, BytesColumn) + " " + line.Text);
  }
  // A signature made byte by byte has no instructions to show, but its bytes
  // are still the rule: rows as the hex string holds them.
  if (signature.Lines.empty()) {
    for (std::size_t first = 0; first < signature.Tokens.size(); first += YaraTokensPerLine) {
      const std::size_t count = std::min(YaraTokensPerLine, signature.Tokens.size() - first);
      lines.push_back(
          offsetText(std::int64_t{signature.FrontTrim} + static_cast<std::int64_t>(first)) +
          TokenRun(signature, first, count));
    }
  }
  return lines;
}

std::vector<std::string> WildcardReasonLines(const Signature& signature) {
  // A wildcard without a recorded reason is worded like one where the files differ.
  const auto because = [](WildcardReason reason) -> std::string_view {
    switch (reason) {
      case WildcardReason::Relocated:
        return "the loader patches it";
      case WildcardReason::Layout:
        return "an operand that holds where code or data lies";
      case WildcardReason::Differs:
      case WildcardReason::None:
        break;
    }
    return "the files differ";
  };
  const auto offset = [&](std::size_t i) {
    char text[32];
    std::snprintf(text, sizeof text, "+%04llX",
                  static_cast<unsigned long long>(std::int64_t{signature.FrontTrim} +
                                                  static_cast<std::int64_t>(i)));
    return std::string(text);
  };
  std::vector<std::string> lines;
  const std::vector<SignatureToken>& tokens = signature.Tokens;
  for (std::size_t i = 0; i < tokens.size();) {
    if (tokens[i].fixed()) {
      ++i;
      continue;
    }
    // A run holds neighbouring open tokens of one reason, at least one token, so the outer loop
    // always moves on. With FrontTrim 2, open tokens 4 to 7 that the loader patches give
    // "+0006..+0009 open: the loader patches it"; a single token shows one offset.
    std::size_t end = i + 1;
    while (end < tokens.size() && !tokens[end].fixed() && tokens[end].Reason == tokens[i].Reason) {
      ++end;
    }
    const std::string where = end - i == 1 ? offset(i) : offset(i) + ".." + offset(end - 1);
    lines.push_back(where + " open: " + std::string(because(tokens[i].Reason)));
    i = end;
  }
  return lines;
}

// Steps whose Letter is 0 do not count as commands, so this can be less than Steps.size().
std::size_t MacroCommandCount(const StartRecipe& recipe) {
  return static_cast<std::size_t>(std::count_if(recipe.Steps.begin(), recipe.Steps.end(),
                                                [](const MacroStep& s) { return s.Letter != 0; }));
}

namespace {
// The 17 spaces put later rows under the first byte after "$sig = { ". Under the longer "$target =
// { " they sit three columns to the left, which changes nothing, as YARA ignores white space in a
// hex string.
std::string YaraHexString(const Signature& signature) {
  if (!signature.Lines.empty()) return YaraHexLines(signature);
  return "{ " +
         HexTokens(signature, "0123456789ABCDEF", " ", YaraTokensPerLine, "                 ") +
         " }";
}
}  // namespace

// The signature alone as a rule: it matches the bytes anywhere in the scanned data, with no start
// position and no meta, so it says less than YaraRuleText about where they lie.
std::string YaraBytesRuleText(const std::string& name, const Signature& signature) {
  return "rule " + name + "\n{\n    strings:\n        $sig = " + YaraHexString(signature) +
         "\n    condition:\n        $sig\n}\n";
}

std::string YaraRuleText(const std::string& name, const Signature& signature,
                         const StartRecipe& recipe, const RuleSource& source) {
  // This counts every file given, copies included, while the description in the meta counts
  // distinct samples; the two numbers may differ.
  std::string text = "// Written by Corvelan from " + std::to_string(source.Files.size()) +
                     " file(s), each at its start position:\n";
  for (const RuleSource::File& file : source.Files) {
    text += "//   " + CommentText(file.BaseName) + " at " + StartText(file.Start) + "\n";
  }
  text += "// Options: " + (source.Options.empty() ? "none" : CommentText(source.Options)) + "\n";
  text += "// Macro: " + (source.Macro.empty() ? "none" : CommentText(source.Macro)) + "\n";
  // Zero and unset differ here: with relocation wildcards on, a signature that holds no patched
  // byte still says "0 position(s)".
  text += source.RelocatedWildcards
              ? "// Relocations: " + std::to_string(*source.RelocatedWildcards) +
                    " position(s) the loader patches are wildcards\n"
              : std::string("// Relocations: the bytes the loader patches kept as they are\n");
  if (!signature.Lines.empty()) text += WildcardReasons(signature);
  if (!source.ReadingNote.empty()) text += "// " + CommentText(source.ReadingNote) + "\n";
  for (const std::string& warning : source.YaraWarnings) {
    text += "// YARA warns: " + CommentText(warning) + "\n";
  }
  // This comment line stays open, because the trimmed count and the target line may follow.
  // Whatever is appended next must start with a line feed or it becomes part of the comment.
  text += "// Signature: " + std::to_string(signature.fixedCount()) + " fixed and " +
          std::to_string(signature.wildcardCount()) + " wildcard byte(s)";
  if (signature.FrontTrim > 0) {
    text += ", " + std::to_string(signature.FrontTrim) + " wildcard byte(s) in front left out";
  }
  std::string strings = "        $sig = " + YaraHexString(signature) + "\n";
  // The trimmed front is not in the hex string, so the condition needs FrontTrim to shift the
  // position: with 2 bytes trimmed, $sig lies 2 bytes behind the start.
  std::string condition = YaraCondition(recipe, signature.FrontTrim, "$sig", source.Reading);
  if (source.Target) {
    const Signature& target = source.Target->Tokens;
    text += "\n// Target: " + std::to_string(target.fixedCount()) + " fixed and " +
            std::to_string(target.wildcardCount()) + " wildcard byte(s) where /MACRO" +
            CommentText(source.Target->Macro) + " leads";
    // YARA refuses a rule with a string its condition never uses, so $target is added only
    // together with its part of the condition. That part takes the target's own recipe and
    // FrontTrim, as the target lies elsewhere than $sig.
    strings += "        $target = " + YaraHexString(target) + "\n";
    // Each condition may end in an "or" of its own: both are bracketed.
    const std::string open = "        (\n";
    condition = open + condition + "        ) and (\n" +
                YaraCondition(source.Target->Recipe, target.FrontTrim, "$target", source.Reading) +
                "        )\n";
  }
  // The import has to come before the rule that uses it, and is left out where the recipe reads no
  // PE entry. The first line feed in either case ends the comment line left open above.
  const bool module = source.Reading == PeReading::Module && UsesPeReading(recipe);
  text += module ? "\n\nimport \"pe\"\n" : "\n";
  text += "\nrule " + name + "\n{\n" + MetaBlock(recipe, source) + "    strings:\n" + strings +
          "    condition:\n" + condition + "}\n";
  return text;
}

// The condition refers to the group rules by name, and YARA knows only rules declared earlier in
// the text, so this rule must stand behind them, as RenderRules places it. The list must hold at
// least one name to compile.
std::string YaraUmbrellaText(const std::string& name, const std::vector<std::string>& groups,
                             const StartRecipe& recipe, const RuleSource& source) {
  std::string list;
  for (const std::string& group : groups) list += (list.empty() ? "" : ", ") + group;
  std::string text = "// Written by Corvelan: the " + std::to_string(source.Files.size()) +
                     " files share no signature, but fall into " + std::to_string(groups.size()) +
                     " group(s) that each do,\n// each with its rule above; this rule matches "
                     "what any of them matches\n";
  text += "// Options: " + (source.Options.empty() ? "none" : CommentText(source.Options)) + "\n";
  // Changed in a copy, so that the caller's source keeps its own Group; for two groups the
  // description then ends in ", in 2 group(s)".
  RuleSource all = source;
  all.Group = "in " + std::to_string(groups.size()) + " group(s)";
  return text + "\nrule " + name + "\n{\n" + MetaBlock(recipe, all) +
         "    condition:\n        any of (" + list + ")\n}\n";
}

ClamavRule ClamavRuleText(const std::string& name, const Signature& signature,
                          const StartRecipe& recipe, const std::vector<ClamavFile>& files) {
  const ClamavAnchor anchor = ChooseClamavAnchor(recipe, signature, files);
  // A refusal comes back with empty text, and RenderRules gives up the whole run's rules on it, so
  // it has to be tested before the text is used.
  if (!anchor.Refusal.empty()) return {"", "", anchor.Refusal};
  const int target = recipe.Kind == PortableExe ? ClamavPeFile : ClamavAnyFile;
  // One line of fields parted by colons: name, target type, offset, hex. A colon in the name would
  // shift the fields. The anchor's prefix belongs to the hex field and goes directly before the
  // signature, which is written without spaces.
  return {name + ":" + std::to_string(target) + ":" + anchor.Offset + ":" + anchor.Prefix +
              HexTokens(signature, "0123456789abcdef", "", 0, "") + "\n",
          anchor.Anchoring, ""};
}

std::string PeidRuleText(const std::string& name, const Signature& signature,
                         const StartRecipe& recipe) {
  const bool entry = recipe.atPeEntry();
  std::string tokens;
  // An entry-point signature starts at the entry itself: the trimmed bytes
  // come back as wildcards.
  if (entry) {
    for (std::int32_t i = 0; i < signature.FrontTrim; ++i) tokens += "?? ";
  }
  tokens += HexTokens(signature, "0123456789ABCDEF", " ", 0, "");
  return "[" + name + "]\nsignature = " + tokens + "\nep_only = " + (entry ? "true" : "false") +
         "\n";
}

}  // namespace corvelan
