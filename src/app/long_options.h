// GNU-style options of the host layer ("--yara=FILE", "--help"). They live
// beside the DOS switches without touching them: they are taken out of the
// words before the DOS parameters are sorted, and only before a lone "--".
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvelan {

struct Run;

struct HostOptions {
  std::string YaraFile, ClamavFile, PeidFile, RuleName;
  bool KeepRelocated = false;
  bool FailOnWarnings = false;
  bool Append = false;
  bool ByteWildcards = false;
  bool Disasm = false;
  std::string Author;  // --author, "" when not given
  // Not an option: the date the rules carry, set once the options are taken.
  std::string RuleDate;
  std::vector<std::string> ScanPaths;
  // As given: "@FILE" words are replaced by the paths they list when the
  // rule files are prepared.
  std::vector<std::string> GoodwarePaths;
  std::string PascalFile;  // --pascal: the Pascal file named as /NAME names it
  bool Listing = false;    // --listing: a rule run lists the walk too
  std::string JsonFile;    // --json: the run's report; "-" for standard output
  std::string HtmlFile;    // --html: the run's report as a page; "-" likewise

  // A run that asks for scanner rules: it writes what it names and shows
  // its result rather than the walk.
  bool ruleRun() const {
    return !YaraFile.empty() || !ClamavFile.empty() || !PeidFile.empty() || !JsonFile.empty() ||
           !HtmlFile.empty();
  }
  // Look for the start behind the start-up code (--search); once found, the
  // whole macro that reaches it.
  bool Search = false;
  std::string SearchedMacro;
  // Inputs that share no signature but fall into groups that each do get a
  // rule per group and one that matches any of them (--groups).
  bool Groups = false;
};

enum class HostAction { Compare, Help, Version };

struct LongOptions {
  HostOptions Host;
  HostAction Action = HostAction::Compare;
  std::string Error;  // why a word was refused; empty when all were taken
};

// Removes the long options from `words` (those before the first lone "--"
// outside double quotes) and returns them in their order.
std::vector<std::string> TakeLongOptions(std::vector<std::string>& words);

// Reads the words TakeLongOptions returned; the first refused word ends it.
LongOptions ParseLongOptions(const std::vector<std::string>& words);

struct LongOptionEntry {
  std::string_view Name;
  std::string_view Value;  // what the help shows after "="; empty: takes no value
  std::string_view Help;
  // Applies the value; returns why it is refused, or nothing.
  std::string (*Take)(LongOptions& options, const std::string& value);
  bool Repeatable = false;  // each word adds a value
};

// Every long option, in the order --help lists them.
std::span<const LongOptionEntry> LongOptionRows();

// For a word of one "-" or "/" whose name (before any "=", in any case) is a
// long option's, that option as it is written ("-yara=b.yar" gives
// "--yara=b.yar"); else empty.
std::string TwoDashSpelling(std::string_view word);

// Parses run.LongOptionWords into run.Host: a refused word ends the run like a
// refused DOS option, --help and --version print their text on standard
// output and end it with 0.
void ApplyLongOptions(Run& run);

}  // namespace corvelan
