/*
 * Turns a RunReport into the JSON document of the run, which also feeds the HTML page.
 * JsonReportText writes the frame of schema, arguments, inputs, rules, warnings and exit status,
 * and AddFindings puts the signature, groups, verdicts and scans in between when the run has
 * findings. The ordered type keeps keys as inserted, so the order of the statements is the order
 * in the file. Many fields are left out when they have no value, and the page reads an absent key
 * as "nothing to show". Without the JSON library the text is empty.
 */
#include "report/json_report.h"

#ifdef CORVELAN_HAVE_JSON
#include <algorithm>
#include <nlohmann/json.hpp>
#endif

#include "support/text.h"

namespace corvelan {

namespace {
// Raised when a field changes its meaning or goes; new fields keep it.
constexpr int SchemaVersion = 1;
}  // namespace

#ifdef CORVELAN_HAVE_JSON

namespace {
using nlohmann::ordered_json;

std::string Hex(std::uint8_t byte) { return HexByte(byte); }

// A token as the hex strings of the rules write it: "4C", "4?", "?C", "??".
std::string Pattern(const SignatureToken& token) {
  const std::string hex = Hex(token.Value);
  std::string pattern;
  pattern += (token.Mask & 0xF0) == 0xF0 ? hex[0] : '?';
  pattern += (token.Mask & 0x0F) == 0x0F ? hex[1] : '?';
  return pattern;
}

// These names are part of the document: the page picks its colours by them, and SignatureJson uses
// the same words as keys of its counts.
std::string_view ReasonName(WildcardReason reason) {
  switch (reason) {
    case WildcardReason::Differs:
      return "differs";
    case WildcardReason::Relocated:
      return "relocated";
    case WildcardReason::Layout:
      return "layout";
    case WildcardReason::None:
      break;
  }
  return "none";
}

ordered_json InputJson(const InputReport& input, const std::string& sha256) {
  ordered_json json = {{"path", input.Path}, {"size", input.Size}};
  // Empty when no hash was made for this input; the key is then left out rather than written
  // blank.
  if (!sha256.empty()) json["sha256"] = sha256;
  if (!input.Kind.empty()) json["kind"] = input.Kind;
  if (!input.Machine.empty()) json["machine"] = input.Machine;
  if (input.Entry) json["entry"] = *input.Entry;
  // "reached" is tied to the start and appears only along with it.
  if (input.Start) {
    json["start"] = *input.Start;
    json["reached"] = input.Reached;
  }
  if (!input.MacroOpcodes.empty()) {
    ordered_json opcodes = ordered_json::array();
    for (const std::uint8_t opcode : input.MacroOpcodes) opcodes.push_back(Hex(opcode));
    json["macro_opcodes"] = opcodes;
  }
  if (!input.MacroTrace.empty()) {
    ordered_json steps = ordered_json::array();
    for (const WalkStep& step : input.MacroTrace) {
      ordered_json entry = {{"command", step.Command}, {"from", step.From}, {"to", step.To}};
      // Only steps that passed over an opcode carry one; the page tests for the key.
      if (step.Opcode) entry["opcode"] = Hex(*step.Opcode);
      steps.push_back(entry);
    }
    json["macro_trace"] = steps;
  }
  return json;
}

// The bytes each file holds under the signature and the few behind its end.
constexpr std::size_t BytesAfter = 32;

// The bytes from "from" up to but not including "to", cut at the end of the data. A start behind
// the end gives an empty text, which is how a file with nothing after the signature shows.
std::string HexRun(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t to) {
  std::string hex;
  for (std::size_t i = from; i < std::min(to, bytes.size()); ++i) {
    if (!hex.empty()) hex += ' ';
    hex += Hex(bytes[i]);
  }
  return hex;
}

ordered_json FilesJson(const Signature& signature,
                       const std::vector<std::vector<std::uint8_t>>& files) {
  ordered_json json = ordered_json::array();
  // Index 0 of a file's bytes is its start, so the signature begins FrontTrim bytes in. With a
  // trim of 2 and 10 tokens, "bytes" covers indices 2 to 11 and "after" 12 to 43.
  const auto first = static_cast<std::size_t>(signature.FrontTrim);
  const std::size_t end = first + signature.Tokens.size();
  for (const std::vector<std::uint8_t>& bytes : files) {
    json.push_back(
        {{"bytes", HexRun(bytes, first, end)}, {"after", HexRun(bytes, end, end + BytesAfter)}});
  }
  return json;
}

ordered_json SignatureJson(const Signature& signature,
                           const std::vector<std::vector<std::uint8_t>>& files) {
  // One entry per token, in order, so that an entry's index equals its offset; the page looks
  // positions up by index and depends on that.
  ordered_json positions = ordered_json::array();
  std::string hex;
  for (std::size_t i = 0; i < signature.Tokens.size(); ++i) {
    const SignatureToken& token = signature.Tokens[i];
    ordered_json position = {{"offset", i}};
    // A position has either "byte" or "wildcard" with a reason, not both, and readers tell the two
    // kinds apart by the key. A token with one open half counts as a wildcard.
    if (token.fixed()) {
      position["byte"] = Hex(token.Value);
    } else {
      position["wildcard"] = Pattern(token);
      position["reason"] = ReasonName(token.Reason);
    }
    positions.push_back(position);
    if (!hex.empty()) hex += ' ';
    hex += Pattern(token);
  }
  ordered_json lines = ordered_json::array();
  for (const SignatureLine& line : signature.Lines) {
    ordered_json entry = {{"offset", line.First}, {"length", line.Count}};
    if (!line.Text.empty()) entry["text"] = line.Text;
    // Written only if there is more than one variant, so an absent "values" means the line has no
    // alternatives.
    if (line.Variants > 1) entry["values"] = line.Variants;
    if (!line.FileTexts.empty()) entry["texts"] = line.FileTexts;
    lines.push_back(entry);
  }
  return {{"length", signature.Tokens.size()},
          {"front_trim", signature.FrontTrim},
          {"fixed", signature.fixedCount()},
          {"wildcards", signature.wildcardCount()},
          {"reasons",
           {{"differs", signature.countOf(WildcardReason::Differs)},
            {"relocated", signature.countOf(WildcardReason::Relocated)},
            {"layout", signature.countOf(WildcardReason::Layout)}}},
          {"hex", hex},
          {"positions", positions},
          {"instructions", lines},
          {"files", FilesJson(signature, files)}};
}

ordered_json SearchJson(const StartSearch& search) {
  ordered_json candidates = ordered_json::array();
  for (std::size_t c = 0; c < search.Table.size(); ++c) {
    const CandidateVerdict& v = search.Table[c];
    ordered_json entry = {
        {"macro", v.Macro},         {"fixed", v.FixedBytes}, {"matches_inputs", v.MatchesInputs},
        {"selection", v.Selection}, {"shared", v.Shared},    {"held_out", v.HeldOut}};
    if (!v.NoRule.empty()) entry["no_rule"] = v.NoRule;
    // A negative count means that there is no result. It is left out, since a reader would
    // otherwise take it for a number of files.
    if (v.LeaveOneOut >= 0) entry["leave_one_out"] = v.LeaveOneOut;
    // Only the chosen row gets the key; readers take its absence as false.
    if (search.Chosen == c) entry["chosen"] = true;
    candidates.push_back(entry);
  }
  return {{"candidates", candidates},
          {"unfollowable", search.Unfollowable},
          {"selection_files", search.SelectionFiles},
          {"held_out_files", search.HeldOutFiles},
          {"clean", search.Clean}};
}

// Shared by the whole run and by single groups, so both have the same shape and the page can
// render them with the same code.
ordered_json LeaveOneOutJson(const LeaveOneOutResult& result) {
  return {{"files", result.Files},
          {"matched", result.Matched},
          {"weak", result.Weak},
          {"missed", result.Missed}};
}

// The caller must have checked that Findings is set, as it is dereferenced at once.
void AddFindings(ordered_json& json, const RunReport& report) {
  const RuleFindings& findings = *report.Findings;
  if (findings.Search) json["search"] = SearchJson(*findings.Search);
  if (findings.Written) json["signature"] = SignatureJson(*findings.Written, findings.FileBytes);
  ordered_json verdicts = ordered_json::array();
  for (const SelfTestVerdict& verdict : findings.SelfTest) {
    ordered_json entry = {
        {"engine", verdict.Engine}, {"file", verdict.File}, {"matched", verdict.Matched}};
    // libclamav names the signatures that match, never where.
    entry["offset"] = verdict.Offset >= 0 ? ordered_json(verdict.Offset) : ordered_json(nullptr);
    verdicts.push_back(entry);
  }
  // Written even when empty, unlike the optional parts around it: an empty list says that no
  // engine checked a rule.
  json["verdicts"] = verdicts;
  if (findings.LeaveOneOut) json["leave_one_out"] = LeaveOneOutJson(*findings.LeaveOneOut);
  if (!findings.Groups.empty()) {
    ordered_json groups = ordered_json::array();
    for (const GroupFindings& group : findings.Groups) {
      ordered_json entry = {{"files", group.Files}};
      if (!group.RuleName.empty()) entry["name"] = group.RuleName;
      if (group.Written) entry["signature"] = SignatureJson(*group.Written, group.FileBytes);
      if (group.LeaveOneOut) entry["leave_one_out"] = LeaveOneOutJson(*group.LeaveOneOut);
      groups.push_back(entry);
    }
    // Both keys appear together or not at all; files that fit no group have a meaning only where
    // there are groups.
    json["groups"] = groups;
    json["left_out"] = findings.LeftOut;
  }
  if (findings.Goodware) {
    const GoodwareResult& result = findings.Goodware->Result;
    ordered_json hits = ordered_json::array();
    for (const GoodwareHit& hit : result.Hits) {
      hits.push_back(
          {{"path", hit.Path}, {"sha256", hit.Sha256}, {"yara", hit.Yara}, {"clamav", hit.Clamav}});
    }
    ordered_json engines = ordered_json::array();
    for (const GoodwareVerdict& verdict : findings.GoodwareVerdicts) {
      ordered_json entry = {{"engine", verdict.Engine},
                            {"rule", verdict.Rule},
                            {"matches", verdict.Matches},
                            {"files", verdict.Files}};
      // The bound comes as a number and as ready text, and the two are written together; the page
      // tests only for the text.
      if (verdict.Bound) {
        entry["bound"] = *verdict.Bound;
        entry["bound_text"] = verdict.BoundText;
      }
      engines.push_back(entry);
    }
    json["goodware"] = {{"yara", findings.Goodware->Yara},
                        {"clamav", findings.Goodware->Clamav},
                        {"files", result.Files},
                        {"set", GoodwareSetDigest(result)},
                        {"unreadable", result.Unreadable},
                        {"not_found", result.NotFound},
                        {"engines", engines},
                        {"hits", hits}};
  }
  if (findings.Scans) {
    ordered_json trees = ordered_json::array();
    for (const TreeScanPath& path : findings.Scans->Paths) {
      trees.push_back({{"path", path.Root},
                       {"found", path.Found},
                       {"files", path.Files},
                       {"matches", path.Matches},
                       {"unreadable", path.Unreadable},
                       {"matched", path.Matched}});
    }
    json["scans"] = {{"paths", report.ScanPaths},
                     {"files", findings.Scans->Files},
                     {"matches", findings.Scans->Matches},
                     {"unreadable", findings.Scans->Unreadable},
                     {"not_inputs", findings.Scans->Strangers},
                     {"trees", trees}};
  }
}
}  // namespace

// Tells callers beforehand whether JsonReportText has a document to give in this build.
bool JsonAvailable() { return true; }

std::string JsonReportText(const RunReport& report) {
  ordered_json json = {{"schema", SchemaVersion},
                       {"program", {{"name", "Corvelan"}, {"version", report.Version}}}};
  if (!report.Date.empty()) json["date"] = report.Date;
  json["arguments"] = report.Arguments;
  if (!report.Macro.empty()) json["macro"] = report.Macro;
  ordered_json inputs = ordered_json::array();
  // A named empty list, so that the reference below has a living object to bind to when the run
  // has no findings.
  const std::vector<std::string> none;
  const std::vector<std::string>& hashes = report.Findings ? report.Findings->Sha256 : none;
  for (std::size_t k = 0; k < report.Inputs.size(); ++k) {
    // Hashes belong to inputs by index. If there are fewer hashes than inputs, the rest get an
    // empty text, and InputJson leaves the field out.
    inputs.push_back(InputJson(report.Inputs[k], k < hashes.size() ? hashes[k] : ""));
  }
  json["inputs"] = inputs;
  ordered_json rules = ordered_json::array();
  for (const RuleFileReport& rule : report.Rules) {
    rules.push_back(
        {{"format", rule.Format}, {"path", rule.Path}, {"name", rule.Name}, {"text", rule.Text}});
  }
  json["rules"] = rules;
  // A run without findings, such as one that ended early, still gives a complete document with
  // inputs, warnings, error and exit status.
  if (report.Findings != nullptr) AddFindings(json, report);
  json["warnings"] = report.Warnings;
  if (!report.Error.empty()) json["error"] = report.Error;
  if (!report.ErrorDetail.empty()) json["error_detail"] = report.ErrorDetail;
  json["exit_status"] = report.ExitStatus;
  // Names and messages are bytes; what is not UTF-8 becomes U+FFFD.
  return json.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

#else

// Without the library the document cannot be made, and the function below returns an empty string,
// which is not valid JSON; callers should ask here first.
bool JsonAvailable() { return false; }

std::string JsonReportText(const RunReport&) { return {}; }

#endif

}  // namespace corvelan
