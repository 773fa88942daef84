/*
 * Separates the long options from the DOS words, checks and applies them through one table, and
 * ends the run for a refused word, the help or the version text. Words are first taken out of the
 * command line, then each is vetted by Refusal and handed to the Take function of its table row,
 * which fills a LongOptions value. Rules that involve several options are tested after the last
 * word, so the order on the command line does not matter to them. Only a result without an error
 * reaches the run. An empty string means success throughout.
 */
#include "app/long_options.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <tuple>
#include <utility>

#include "app/run.h"
#include "app/usage.h"
#include "disasm/x86_decoder.h"
#include "engines/clamav_engine.h"
#include "engines/yara_engine.h"
#include "rules/rule_name.h"
#include "support/console.h"
#include "support/halt.h"
#include "support/text.h"

namespace corvelan {

namespace {
// Serves both as the prefix of a long option and, standing alone, as the word that ends them.
constexpr std::string_view EndOfOptions = "--";

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
// Long options are written in lower case; a one-dash look-alike may not be.
std::string LowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// "--" and a letter: "---x" and "--1" stay DOS switch words as they always were.
bool IsLongOptionWord(std::string_view word) {
  // The length test comes first because word[2] is read; it also keeps a lone "--" from counting
  // as an option.
  return word.size() > 2 && word.substr(0, 2) == EndOfOptions && IsLetter(word[2]);
}

// Overwrites without looking at the old value; a repeated option has been refused before this is
// reached. The empty return tells the parser that the value was taken.
std::string Store(std::string& setting, const std::string& value) {
  setting = value;
  return {};
}

// A switch of the host layer: the word alone turns it on.
template <bool HostOptions::*Flag>
std::string TurnOn(LongOptions& options, const std::string&) {
  // The member is a template argument, so each switch gets a plain function that fits the Take
  // pointer of the table without capturing anything.
  options.Host.*Flag = true;
  return {};
}

std::string TakeRuleName(LongOptions& options, const std::string& value) {
  // The name is tested before it is stored, so a refused one leaves the setting as it was.
  if (!IsRuleName(value)) {
    return "Invalid value for option --rule-name: " + value +
           ". A rule name begins with a letter or _, holds only letters, digits and _, has at "
           "most 128 characters and is not a YARA keyword.";
  }
  options.Host.RuleName = value;
  return {};
}

// One row drives parsing, the help list and the two-dash suggestion, so a new option needs a row
// here and a field to fill. The row order is the order the help shows. An empty second field means
// the option takes no value, and a row that leaves out the last field may be given only once.
constexpr LongOptionEntry LongOptionTable[] = {
    {"yara", "FILE", "write a YARA rule to FILE",
     [](LongOptions& o, const std::string& v) { return Store(o.Host.YaraFile, v); }},
    {"clamav", "FILE", "write a ClamAV signature (.ndb line) to FILE",
     [](LongOptions& o, const std::string& v) { return Store(o.Host.ClamavFile, v); }},
    {"peid", "FILE", "write a PEiD-style signature to FILE",
     [](LongOptions& o, const std::string& v) { return Store(o.Host.PeidFile, v); }},
    {"json", "FILE", "write the run's result as JSON to FILE (- for standard output)",
     [](LongOptions& o, const std::string& v) { return Store(o.Host.JsonFile, v); }},
    {"html", "FILE", "write the run's result as one HTML page to FILE (- for standard output)",
     [](LongOptions& o, const std::string& v) { return Store(o.Host.HtmlFile, v); }},
    {"pascal", "FILE", "write the Pascal file to FILE, as /NAME does",
     [](LongOptions& o, const std::string& v) { return Store(o.Host.PascalFile, v); }},
    {"listing", "", "show the listing of the compared bytes in a rule run too",
     TurnOn<&HostOptions::Listing>},
    {"rule-name", "NAME", "name the rules NAME instead of after the input files", TakeRuleName},
    {"author", "TEXT", "name TEXT as the author in the YARA rule's metadata",
     [](LongOptions& o, const std::string& v) { return Store(o.Host.Author, v); }},
    {"keep-relocated", "", "keep bytes the loader patches fixed in the rules",
     TurnOn<&HostOptions::KeepRelocated>},
    {"append", "", "add the rules to rule files that exist, each checked whole",
     TurnOn<&HostOptions::Append>},
    {"fail-on-warnings", "", "refuse the rules when the YARA compiler warns of them",
     TurnOn<&HostOptions::FailOnWarnings>},
    {"byte-wildcards", "", "make the rules byte by byte, without reading the code as instructions",
     TurnOn<&HostOptions::ByteWildcards>},
    {"disasm", "", "print the rules' signature as instructions", TurnOn<&HostOptions::Disasm>},
    {"scan", "PATH", "scan a file or a tree with the YARA rule (repeatable)",
     [](LongOptions& o, const std::string& v) {
       o.Host.ScanPaths.push_back(v);
       return std::string{};
     },
     true},
    {"goodware", "PATH",
     "check the rules against files of other programs (repeatable; @FILE: a list)",
     [](LongOptions& o, const std::string& v) {
       o.Host.GoodwarePaths.push_back(v);
       return std::string{};
     },
     true},
    {"search", "", "look for the start past code unrelated programs share (needs --goodware)",
     TurnOn<&HostOptions::Search>},
    {"groups", "", "inputs that share no signature: a rule per group that does, one for all",
     TurnOn<&HostOptions::Groups>},
    {"help", "", "show this summary and exit",
     [](LongOptions& o, const std::string&) {
       o.Action = HostAction::Help;
       return std::string{};
     }},
    {"version", "", "show the name and version and exit",
     [](LongOptions& o, const std::string&) {
       // Help wins over version in either order: this line does not replace it, and the help row
       // overwrites a version request.
       if (o.Action != HostAction::Help) o.Action = HostAction::Version;
       return std::string{};
     }},
};

// The match is exact, so upper case and shortened names are not found. The pointer refers to the
// static table and stays valid.
const LongOptionEntry* FindLongOption(std::string_view name) {
  for (const LongOptionEntry& entry : LongOptionTable) {
    if (entry.Name == name) return &entry;
  }
  return nullptr;
}

// Checks the form of one word before its value is looked at: known name, then value present or
// absent as the row demands, then repetition. Callers pass only words that start with two dashes,
// since the first two characters are dropped unseen.
std::string Refusal(std::string_view word, const std::vector<std::string>& words) {
  const std::size_t equals = word.find('=');
  const std::string option(word.substr(0, equals));
  const LongOptionEntry* entry = FindLongOption(std::string_view(option).substr(2));
  if (entry == nullptr) {
    return "Unknown option " + option + ". corvelan --help lists the long options.";
  }
  const bool hasValue = equals != std::string_view::npos;
  if (entry->Value.empty()) {
    // Even an empty value is refused here, so "--append=" is an error. A switch returns before the
    // repetition test, and giving it twice is therefore allowed.
    if (hasValue) return "Option " + option + " takes no value";
    return {};
  }
  // In "--yara=" the equals sign is at 6 and the size is 7, so the value counts as not given, just
  // as in "--yara".
  if (!hasValue || equals + 1 == word.size()) {
    return "Please give a value for option " + option + " (" + option + "=" +
           std::string(entry->Value) + ")";
  }
  const auto same = [&](const std::string& other) {
    return other.substr(0, other.find('=')) == option;
  };
  // The list includes the word being checked, so one match is normal and two mean a repetition.
  // With "--yara=a --yara=b" the first word is already refused.
  if (!entry->Repeatable && std::count_if(words.begin(), words.end(), same) > 1) {
    return "Option " + option + " is given more than once";
  }
  return {};
}
}  // namespace

std::vector<std::string> TakeLongOptions(std::vector<std::string>& words) {
  std::vector<std::string> taken;
  std::vector<std::string> kept;
  bool inQuotes = false;
  bool ended = false;
  // A word inside double quotes belongs to the parameter the quote opened.
  for (std::string& word : words) {
    // Must be read before the quote state changes below, because it describes the state the word
    // was met in. Of the words "a, --yara=x and b", with the quotes on the outer two, the middle
    // one is inside and stays a DOS word.
    const bool startsParameter = !inQuotes;
    if (!word.empty() && word.front() == '"') inQuotes = true;
    if (word.size() > 1 && word.back() == '"') inQuotes = false;
    if (startsParameter && !ended) {
      // The lone "--" is not taken but falls through to the kept words, so the DOS parameters
      // still see it. Long-looking words after it are kept as well.
      if (word == EndOfOptions) ended = true;
      if (IsLongOptionWord(word)) {
        taken.push_back(std::move(word));
        continue;
      }
    }
    kept.push_back(std::move(word));
  }
  // The strings were moved out one by one, so the old list holds only leftovers until it is
  // replaced here.
  words = std::move(kept);
  return taken;
}

LongOptions ParseLongOptions(const std::vector<std::string>& words) {
  LongOptions options;
  for (const std::string& word : words) {
    // Has to come before the lookup below: it guarantees that the entry exists, which is then used
    // without a null test.
    options.Error = Refusal(word, words);
    if (!options.Error.empty()) return options;
    const std::size_t equals = word.find('=');
    // For "--yara=b.yar" the equals sign is at 6 and the count is 4, giving "yara". Without an
    // equals sign the count is huge and substr stops at the end of the word.
    const LongOptionEntry* entry = FindLongOption(std::string_view(word).substr(2, equals - 2));
    // Only the first equals sign splits the word, so "--author=a=b" stores "a=b".
    const std::string value = equals == std::string::npos ? std::string{} : word.substr(equals + 1);
    options.Error = entry->Take(options, value);
    if (!options.Error.empty()) return options;
  }
  // The first broken rule in this chain is the one reported. Each later branch can count on the
  // earlier ones having passed; the search test, for one, knows that any goodware path comes with
  // a YARA or ClamAV file.
  if (!options.Host.ScanPaths.empty() && options.Host.YaraFile.empty()) {
    options.Error = "Option --scan needs --yara=FILE: the files are scanned with the YARA rule";
  } else if (!options.Host.ScanPaths.empty() && !YaraAvailable()) {
    const std::string missing = YaraLoadError();
    options.Error = missing.empty()
                        ? "Option --scan needs libyara, which this build of Corvelan lacks"
                        : "Option --scan needs libyara: " + missing;
  } else if (!options.Host.GoodwarePaths.empty() && options.Host.YaraFile.empty() &&
             options.Host.ClamavFile.empty()) {
    options.Error =
        "Option --goodware needs --yara=FILE or --clamav=FILE: the files are scanned with the "
        "rules";
  } else if (options.Host.Search && options.Host.GoodwarePaths.empty()) {
    options.Error =
        "Option --search needs --goodware=PATH: a start cannot be judged without unrelated files";
  } else if (options.Host.Search && (options.Host.YaraFile.empty() || !YaraAvailable())) {
    // A ClamAV file is enough for --goodware but not for --search, which is why the YARA file is
    // asked for again.
    options.Error = "Option --search needs --yara=FILE and libyara: the candidates are YARA rules";
  } else if (options.Host.Groups && options.Host.YaraFile.empty() &&
             options.Host.ClamavFile.empty() && options.Host.PeidFile.empty()) {
    options.Error =
        "Option --groups needs --yara=FILE, --clamav=FILE or --peid=FILE: it writes a rule per "
        "group";
  } else if (!options.Host.GoodwarePaths.empty() &&
             !(!options.Host.YaraFile.empty() && YaraAvailable()) &&
             !(!options.Host.ClamavFile.empty() && ClamavAvailable())) {
    // No engine of the rules asked for can scan: an installed library that
    // does not load is named, not passed over as a scan that found nothing.
    const std::string missing = !options.Host.YaraFile.empty() && !YaraLoadError().empty()
                                    ? YaraLoadError()
                                    : ClamavLoadError();
    // One engine that is both asked for and available is enough to avoid this branch. The reason
    // given is libyara's if a YARA file was named and its load failed, otherwise libclamav's; with
    // neither, the build has no usable engine.
    options.Error = missing.empty() ? "Option --goodware needs libyara or libclamav, which this "
                                      "build of Corvelan lacks"
                                    : "Option --goodware needs libyara or libclamav: " + missing;
  }
  return options;
}

// The span views the static table, so it may be kept for the life of the program.
std::span<const LongOptionEntry> LongOptionRows() { return LongOptionTable; }

// For "/YARA=b.yar" the lowered name is "yara", and the rest from position 4, "=b.yar", is
// appended unchanged, so the value keeps its case. A word that already has two dashes yields
// nothing, because its second dash becomes part of the name.
std::string TwoDashSpelling(std::string_view word) {
  if (word.size() < 2 || (word.front() != '-' && word.front() != '/')) return {};
  const std::string_view rest = word.substr(1);
  const std::string name = LowerCase(rest.substr(0, rest.find('=')));
  const LongOptionEntry* entry = FindLongOption(name);
  if (entry == nullptr) return {};
  return std::string(EndOfOptions).append(entry->Name).append(rest.substr(name.size()));
}

void ApplyLongOptions(Run& run) {
  LongOptions options = ParseLongOptions(run.LongOptionWords);
  // Errors are tested before the action, so "--help" together with a refused word ends in the
  // error and prints no help.
  if (!options.Error.empty()) FatalError(run, options.Error);
  // Replaces the host settings as a whole, so anything put there earlier is lost. Only this member
  // is moved from; the action is still read below.
  run.Host = std::move(options.Host);
  // The text asked for goes to standard output even where /BIN sends the
  // messages to standard error.
  if (options.Action == HostAction::Help) {
    run.Console.write(UsageText());
    Halt(exit_code::Normal);
  }
  if (options.Action == HostAction::Version) {
    run.Console.write("Corvelan " CORVELAN_VERSION "\r\n");
    // Then one line for each library this build has, with its version.
    // A library this build opens when it is needed and that does not load
    // says why in place of its version.
    const std::tuple<const char*, std::string, std::string> libraries[] = {
        {"libyara", YaraVersion(), YaraLoadError()},
        {"libclamav", ClamavVersion(), ClamavLoadError()},
        {"Zydis", DecoderVersion(), ""}};
    for (const auto& [name, version, missing] : libraries) {
      // A library with neither a version nor a load error prints no line at all.
      if (!version.empty()) run.Console.write(std::string(name) + " " + version + "\r\n");
      if (!missing.empty())
        run.Console.write(std::string(name) + " not loaded: " + missing + "\r\n");
    }
    Halt(exit_code::Normal);
  }
}

}  // namespace corvelan
