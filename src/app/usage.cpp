/*
 * Builds the --help text as one string with CR LF line ends. The fixed paragraphs stand here,
 * while long options, switches and macro commands come from their own tables, so their wording is
 * changed there. Row lays out each two-column line; SwitchRow first parts a switch's value from
 * its keyword.
 */
#include "app/usage.h"

#include <algorithm>
#include <string_view>

#include "app/long_options.h"
#include "support/option_table.h"
#include "support/text.h"

namespace corvelan {

namespace {
constexpr std::string_view Eol = "\r\n";

// `left` padded to `width` (and two spaces at least), then `right`.
std::string Row(std::string left, std::size_t width, std::string_view right) {
  // With width 20, a left text of 6 characters is padded to 20, but one of 19 grows to 21 and
  // moves its right column by one.
  left.resize(std::max(left.size() + 2, width), ' ');
  return "  " + left.append(right).append(Eol);
}

// Keyword and value as the help menu shows them in one display name
// ("PASLENn" is PASLEN and a number n, "NAMEx" NAME and a text x).
std::string SwitchRow(const OptionEntry& row) {
  std::string shown = Trim(row.DisplayName);
  std::string value;
  // Only a name exactly one character longer than its keyword is split: PASLENn gives "PASLEN" and
  // "n". Other names stay whole with an empty value.
  if (shown.size() == row.Keyword.size() + 1 && shown.starts_with(row.Keyword)) {
    value = shown.substr(row.Keyword.size());
    shown.resize(row.Keyword.size());
  }
  // Padded even when empty, so that the descriptions line up.
  value.resize(3, ' ');
  return Row("/" + shown, 9, value.append(row.Description));
}

// Code is text because the last row, "other", stands for no single number.
struct ExitStatus {
  std::string_view Code, Meaning;
};

constexpr ExitStatus ExitStatuses[] = {
    {"0", "the files were compared, or --help or --version printed its text"},
    {"1", "the help menu was left, or the configuration file holds an error"},
    {"2", "help was asked for while standard output is redirected"},
    {"149", "an error reported with a message and \"Aborting Corvelan\""},
    {"203", "not enough memory"},
    {"255", "interrupted with Ctrl-C, SIGTERM or SIGHUP"},
    {"other", "a file operation failed: the DOS error code of its \"IO error\" line"},
};
}  // namespace

std::string UsageText() {
  std::string text =
      "Usage: corvelan [/option[-] ...] [--long-option ...] mask ... [-- mask ...]\r\n"
      "\r\n"
      "Compares up to ten executables of one kind byte by byte from where their code\r\n"
      "starts and writes the bytes they share as a Pascal include file and, when\r\n"
      "asked, as rules for YARA, ClamAV and PEiD.\r\n"
      "\r\n"
      "Long options (only before a lone \"--\"; every word after it is a file mask):\r\n";
  for (const LongOptionEntry& entry : LongOptionRows()) {
    std::string left = "--" + std::string(entry.Name);
    // An empty Value marks an option that takes none, so no "=" is shown.
    if (!entry.Value.empty()) left += "=" + std::string(entry.Value);
    text += Row(left, 20, entry.Help);
  }
  text +=
      "\r\n"
      "DOS-style switches (\"/\" or \"-\", any case, a keyword may be shortened; a\r\n"
      "value n or x follows its keyword directly, a trailing \"-\" turns a switch off):\r\n";
  // Ids double as indexes into OptionTable, and both ends of the range are included.
  for (int id = FirstOption; id <= LastOption; ++id) {
    text += SwitchRow(OptionTable[static_cast<std::size_t>(id)]);
  }
  text +=
      "\r\n"
      "Macro commands (the value of /MACRO, case sensitive; a number skips that many\r\n"
      "bytes):\r\n";
  for (int id = OptMacroC; id <= OptMacroSeparator; ++id) {
    const OptionEntry& row = OptionTable[static_cast<std::size_t>(id)];
    // DisplayName is not trimmed here, so blanks in the table would count towards the width.
    text += Row(std::string(row.DisplayName), 3, row.Description);
  }
  text += "\r\nExit status:\r\n";
  // Width 7 is just enough for "other" and its two spaces.
  for (const ExitStatus& status : ExitStatuses)
    text += Row(std::string(status.Code), 7, status.Meaning);
  text +=
      "\r\n"
      "A rule file that exists is replaced only with /OVER, like the Pascal file,\r\n"
      "or added to with --append.\r\n"
      "The interactive help menu (corvelan /?) lists the DOS-style switches too.\r\n"
      "All of it is described in the manual page: man corvelan\r\n";
  return text;
}

}  // namespace corvelan
