/*
 * Builds and checks rule names. Text from file names goes through Stem and then Identifier, whose
 * repairs follow the conditions IsRuleName tests. FamilyRuleName tries the stem the files share
 * and falls back to a kind label with a digest, so that label has to be worked out before, from
 * KindLabel for each file and FamilyKindLabel over the results. GroupRuleName then derives the
 * names of the groups from the run's name.
 */
#include "rules/rule_name.h"

#include <algorithm>
#include <iterator>
#include <optional>

#include "digest/sha256.h"
#include "exe/little_endian.h"
#include "support/text.h"

namespace corvelan {

namespace {
constexpr std::size_t RuleNameLimit = 128;
// A stem of fewer letters says nothing about the family ("a_", "x64").
constexpr std::size_t StemLetters = 4;
constexpr std::size_t HashNameDigits = 8;

// The reserved words of the YARA language, "with" from 4.3 included, so that
// a name stays valid for newer scanners too.
constexpr std::string_view YaraKeywords[] = {
    "all",       "and",         "any",      "ascii",     "at",         "base64",  "base64wide",
    "condition", "contains",    "defined",  "endswith",  "entrypoint", "false",   "filesize",
    "for",       "fullword",    "global",   "icontains", "iendswith",  "iequals", "import",
    "in",        "include",     "int16",    "int16be",   "int32",      "int32be", "int8",
    "int8be",    "istartswith", "matches",  "meta",      "nocase",     "none",    "not",
    "of",        "or",          "private",  "rule",      "startswith", "strings", "them",
    "true",      "uint16",      "uint16be", "uint32",    "uint32be",   "uint8",   "uint8be",
    "wide",      "xor",         "with"};

// Where the kinds keep what tells their variants apart.
constexpr std::size_t NewHeaderField = 0x3C;
// Counted from the PE signature: 4 bytes of signature and 20 of file header put the optional
// header, which begins with its magic, at 24.
constexpr std::size_t PeMagicField = 0x18;
constexpr std::uint16_t Pe64Magic = 0x20B;
// "LX" as a little-endian word: 'L' is 0x4C in the low byte, 'X' is 0x58 in the high one.
constexpr std::uint16_t LxSignature = 0x584C;

// Plain ASCII ranges, so the result does not change with the locale and bytes above 0x7F become
// '_' in a name.
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsNameStart(char c) { return IsLetter(c) || c == '_'; }
bool IsNameChar(char c) { return IsNameStart(c) || IsDigit(c); }

bool IsYaraKeyword(std::string_view name) {
  return std::find(std::begin(YaraKeywords), std::end(YaraKeywords), name) !=
         std::end(YaraKeywords);
}

std::string_view Stem(std::string_view path) {
  // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole
  // path.
  std::string_view base = path.substr(path.find_last_of("/\\") + 1);
  const std::size_t dot = base.rfind('.');
  // Only the last extension goes, "a.tar.gz" giving "a.tar", and a leading dot is kept, so ".abc"
  // does not become empty.
  if (dot != std::string_view::npos && dot > 0) base = base.substr(0, dot);
  return base;
}

// Any text as a name IsRuleName takes.
std::string Identifier(std::string_view text) {
  std::string name;
  for (const char c : text) name += IsNameChar(c) ? c : '_';
  // An empty text becomes "_" and "9a" becomes "_9a".
  if (name.empty() || IsDigit(name.front())) name.insert(0, "_");
  if (name.size() > RuleNameLimit) name.resize(RuleNameLimit);
  // Tested last, on the name as cut. The keywords are far shorter than the limit, so the added '_'
  // cannot exceed it.
  if (IsYaraKeyword(name)) name += '_';
  return name;
}

// The 16-bit word at `at`, or nothing where the file ends first.
std::optional<std::uint16_t> WordAt(const std::vector<std::uint8_t>& file, std::size_t at) {
  // The first test keeps the subtraction from wrapping when `at` lies behind the end.
  if (at > file.size() || file.size() - at < 2) return std::nullopt;
  return ReadWord(file.data() + at);
}

std::size_t NewHeader(const std::vector<std::uint8_t>& file) {
  // The file's size stands for "no header": WordAt finds no two bytes there or beyond.
  if (file.size() < NewHeaderField + 4) return file.size();
  return ReadDword(file.data() + NewHeaderField);
}
}  // namespace

bool IsRuleName(std::string_view name) {
  return !name.empty() && name.size() <= RuleNameLimit && IsNameStart(name.front()) &&
         std::all_of(name.begin(), name.end(), IsNameChar) && !IsYaraKeyword(name);
}

std::string DefaultRuleName(std::string_view path) { return Identifier(Stem(path)); }

std::string KindLabel(ExeKind kind, const std::vector<std::uint8_t>& file) {
  switch (kind) {
    case NormalFile:
      return "COM";
    case DosExe:
      return "MZ";
    case NewExe:
      return "NE";
    case LinearExe:
      // An empty optional equals no number, so a file that ends too early is labelled LE, and PE32
      // in the case below.
      return WordAt(file, NewHeader(file)) == LxSignature ? "LX" : "LE";
    case PortableExe:
      return WordAt(file, NewHeader(file) + PeMagicField) == Pe64Magic ? "PE64" : "PE32";
  }
  return "EXE";
}

std::string FamilyKindLabel(ExeKind kind, const std::vector<std::string>& labels) {
  std::vector<std::string> distinct;
  for (const std::string& label : labels) {
    if (std::find(distinct.begin(), distinct.end(), label) == distinct.end())
      distinct.push_back(label);
  }
  if (distinct.size() <= 1) return distinct.empty() ? "" : distinct.front();
  if (kind == PortableExe) return "PE";
  std::string joined;
  for (const std::string& label : distinct) joined += (joined.empty() ? "" : "_") + label;
  return joined;
}

std::string GroupRuleName(const std::string& name, std::size_t group) {
  const std::string suffix = "_g" + std::to_string(group);
  // The name is cut, not the number: for group 12 the suffix "_g12" leaves room for 124
  // characters.
  return name.substr(0, RuleNameLimit - suffix.size()) + suffix;
}

std::string FamilyRuleName(const std::vector<std::string>& paths, std::string_view kindLabel,
                           const std::vector<std::string>& sha256) {
  if (paths.empty()) return Identifier("");
  // `common` is a view into the first path's text and stays valid because `paths` outlives it.
  std::string_view common = Stem(paths.front());
  for (const std::string& path : paths) {
    const std::string_view stem = Stem(path);
    // Stops at the end of the shorter stem; "kappa1" and "kappa2" leave "kappa".
    const auto differ = std::mismatch(common.begin(), common.end(), stem.begin(), stem.end());
    common = common.substr(0, static_cast<std::size_t>(differ.first - common.begin()));
  }
  // Trailing underscores left by the cut are dropped next: "kilo-1" and "kilo-2" share "kilo-",
  // which turns into "kilo_" and then "kilo". One character is kept, so the stem stays non-empty.
  std::string stem = Identifier(common);
  while (stem.size() > 1 && stem.back() == '_') stem.pop_back();
  if (static_cast<std::size_t>(std::count_if(stem.begin(), stem.end(), IsLetter)) >= StemLetters) {
    // Needed a second time, as the trimming can bring back a keyword: "rule_" was cut to "rule"
    // and gets its '_' again.
    return Identifier(stem);
  }
  // One empty digest is enough to give up the hashed name.
  const bool hashed =
      !sha256.empty() &&
      std::none_of(sha256.begin(), sha256.end(), [](const std::string& h) { return h.empty(); });
  if (!hashed) return DefaultRuleName(paths.front());
  std::vector<std::string> sorted = sha256;
  // Sorted so that the same files in another order get the same name.
  std::sort(sorted.begin(), sorted.end());
  std::string joined;
  for (const std::string& hash : sorted) joined += hash + "\n";
  const std::string digest =
      Sha256Hex(reinterpret_cast<const std::uint8_t*>(joined.data()), joined.size());
  return std::string(kindLabel) + "_" + digest.substr(0, HashNameDigits);
}

}  // namespace corvelan
