// The run as one JSON document (--json): the values the console report
// printed, serialised, never computed again. Only json_report.cpp knows the
// JSON library.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rules/rule_output.h"

namespace corvelan {

struct InputReport {
  std::string Path;
  std::int64_t Size = 0;
  // Known once the kinds are detected and the starts found.
  std::string Kind{};
  std::string Machine{};  // "x86-16", "x86-32", ... (MachineName)
  std::optional<std::int32_t> Entry{};
  std::optional<std::int32_t> Start{};
  std::string Reached{};  // how the start was found, as the input line says
  std::vector<std::uint8_t> MacroOpcodes{};
  std::vector<WalkStep> MacroTrace{};
};

struct RuleFileReport {
  std::string Format;  // "yara", "clamav", "peid"
  std::string Path;    // as the user named it
  std::string Name;
  std::string Text;  // the rule as this run wrote it
};

struct RunReport {
  std::string Version;
  std::string Date;                    // YYYY-MM-DD, as the rules carry it; empty: none
  std::vector<std::string> Arguments;  // the command line's words as given
  std::string Macro;                   // /MACRO's text; empty without it
  std::vector<InputReport> Inputs;
  const RuleFindings* Findings = nullptr;
  std::vector<RuleFileReport> Rules;  // the files written whole
  std::vector<std::string> ScanPaths;
  std::vector<std::string> Warnings;
  std::string Error;  // empty when the run ended normally
  std::string ErrorDetail;
  int ExitStatus = 0;
};

// Whether this build writes JSON at all.
bool JsonAvailable();

// The document, ending in a line feed.
std::string JsonReportText(const RunReport& report);

}  // namespace corvelan
