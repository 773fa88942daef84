/*
 * Renders a run as one HTML page by reading back the text JsonReportText makes and appending
 * markup to a single string. HtmlReportText parses that document and hands it to the section
 * functions in page order; Head opens the body that the footer closes, so it has to come first.
 * The sections read the document through Text, Number and Field, which answer an absent key with
 * an empty value, and escape its texts with E. Rows and Members hold plain pointers into the
 * parsed document, which must therefore outlive them. Without the JSON library the result is an
 * empty string.
 */
#include "report/html_report.h"

#ifdef CORVELAN_HAVE_JSON
#include <nlohmann/json.hpp>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <vector>

#include "platform/dos_paths.h"
#include "report/html_assets.h"
#include "report/html_text.h"

namespace corvelan {

#ifdef CORVELAN_HAVE_JSON

namespace {
using Json = nlohmann::ordered_json;

// A signature made byte by byte is shown this many positions a row.
constexpr std::size_t BytesPerRow = 16;

// Document texts pass through here exactly once on their way into the markup; a second pass would
// escape the ampersands the first one wrote.
std::string E(const std::string& text) { return HtmlEscaped(text); }

// An absent key and a value of another type both give the empty string. Where the difference
// matters, callers ask contains first.
std::string Text(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// An absent key or a value that is no number counts as 0, so a caller that must tell "0" from "not
// there" has to use Field or contains instead. A fraction would be cut off.
std::int64_t Number(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_number() ? it->get<std::int64_t>() : 0;
}

// Returns a reference into the document, or to one shared null when the key is absent. The null is
// static so that the reference stays valid after the return. It iterates as an empty range, is
// empty() and contains no key, which lets callers loop over a result or nest Field calls without a
// check of their own.
const Json& Field(const Json& object, const char* key) {
  static const Json none;
  const auto it = object.find(key);
  return it == object.end() ? none : *it;
}

// Digits and a minus sign need no escaping, so the result goes straight into markup and
// attributes.
std::string Dec(std::int64_t value) { return std::to_string(value); }

// An offset as the console writes positions: decimal and hexadecimal.
std::string OffsetText(std::int64_t value) {
  // 1024 becomes "1024 / 0400h". The buffer holds the widest case: 20 characters of decimal, the
  // separator, 16 hexadecimal digits, the "h" and the terminator make 41.
  char text[48];
  std::snprintf(text, sizeof text, "%lld / %04llXh", static_cast<long long>(value),
                static_cast<unsigned long long>(value));
  return text;
}

// Eight digits are a minimum, not a limit: 1024 gives "00000400", and a value beyond 32 bits grows
// to at most 16 digits, which the buffer still holds.
std::string HexOffset(std::int64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%08llX", static_cast<unsigned long long>(value));
  return text;
}

// The distance from the signature's start, with at least four digits: 16 gives "+0010".
std::string Relative(std::size_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "+%04zX", value);
  return text;
}

// A value as a cell shows it: texts escaped, numbers as offsets.
std::string Shown(const Json& value) {
  if (value.is_string()) return E(value.get<std::string>());
  // True for signed and unsigned integers alike; a fraction falls through to its JSON text below.
  if (value.is_number_integer()) return OffsetText(value.get<std::int64_t>());
  // An absent field arrives here as Field's null and leaves its cell empty, where Number would
  // have shown a 0 that the document does not hold.
  if (value.is_null()) return "";
  return E(value.dump());
}

// Undoes the joining by spaces in the JSON: "4C 8B" gives two tokens, and an empty text gives
// none. Token p then belongs to position p of the run.
std::vector<std::string> Split(const std::string& hex) {
  std::vector<std::string> tokens;
  std::istringstream words(hex);
  std::string word;
  while (words >> word) tokens.push_back(word);
  return tokens;
}

// The one-letter classes are those of the key in SignatureSection and of the bars in Chart, so a
// change here must be made there too. Whatever is neither "differs" nor "relocated" is shown as
// layout.
std::string ReasonClass(const std::string& reason) {
  if (reason == "differs") return "d";
  if (reason == "relocated") return "r";
  return "l";
}

// Writes everything up to the end of the page's header and leaves the body open for the sections.
void Head(std::string& out, const Json& doc) {
  std::string title = "Corvelan report";
  const Json& rules = Field(doc, "rules");
  const Json& inputs = Field(doc, "inputs");
  // The title takes the first rule's name; a run that wrote no rule takes the first input's file
  // name, and one without inputs keeps the bare title.
  if (rules.is_array() && !rules.empty()) {
    title += ": " + Text(rules.front(), "name");
  } else if (inputs.is_array() && !inputs.empty()) {
    title += ": " + HostFileName(Text(inputs.front(), "path"));
  }
  out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  // The policy forbids all loading and allows inline blocks by hash alone. The hashes cover
  // PageScript and PageStyle byte for byte, so the two blocks below must put nothing, not even a
  // line break, between their tags and those texts. The policy also has to stand before the blocks
  // it governs.
  out += "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src " +
         CspHashSource(PageScript) + "; style-src " + CspHashSource(PageStyle) +
         "; base-uri 'none'; form-action 'none'\">\n";
  out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  out += "<title>" + E(title) + "</title>\n";
  // The script first, so that it sees anything the policy blocks further on.
  out += "<script>" + std::string(PageScript) + "</script>\n";
  out += "<style>" + std::string(PageStyle) + "</style>\n</head>\n<body>\n";
  out += "<header><h1>" + E(title) + "</h1>\n<p class=\"meta\">Corvelan " +
         E(Text(Field(doc, "program"), "version"));
  // The date is written only when the document has one; an empty text would otherwise leave a lone
  // separator dot.
  if (doc.contains("date")) out += " &middot; " + E(Text(doc, "date"));
  const std::int64_t status = Number(doc, "exit_status");
  out += " &middot; <span class=\"" + std::string(status == 0 ? "ok" : "bad") + "\">exit status " +
         Dec(status) + "</span></p>\n";
  if (doc.contains("error")) out += "<p class=\"error\">" + E(Text(doc, "error")) + "</p>\n";
  out += "</header>\n";
}

// Each step of the macro walk: its command and the offsets it went from and to.
std::string MacroTrace(const Json& input) {
  const Json& steps = Field(input, "macro_trace");
  // An input without a walk adds nothing to its cell, not even an empty list.
  if (!steps.is_array() || steps.empty()) return "";
  std::string out = "<ol class=\"trace\">";
  for (const Json& step : steps) {
    out += "<li><code>" + E(Text(step, "command")) + "</code> " + OffsetText(Number(step, "from")) +
           " &rarr; " + OffsetText(Number(step, "to"));
    // The opcode is already two hexadecimal digits in the document, so only the "h" is added: "E9"
    // reads "over E9h".
    if (step.contains("opcode")) out += " over " + E(Text(step, "opcode")) + "h";
    out += "</li>";
  }
  return out + "</ol>";
}

// Machine and entry appear where the document has them.
bool AnyHas(const Json& inputs, const char* key) {
  // Gives false for the null of an absent list, since that range is empty.
  return std::any_of(inputs.begin(), inputs.end(),
                     [&](const Json& input) { return input.contains(key); });
}

void Inputs(std::string& out, const Json& doc) {
  const Json& inputs = Field(doc, "inputs");
  // Both flags are settled before the head row is written, because head and body must leave out
  // the same columns or the cells would shift under the wrong headings.
  const bool machine = AnyHas(inputs, "machine");
  const bool entry = AnyHas(inputs, "entry");
  out +=
      "<section id=\"inputs\"><h2>Inputs</h2>\n<table><thead><tr><th>#</th><th>File</th>"
      "<th>Size</th><th>SHA-256</th><th>Kind</th>";
  if (machine) out += "<th>Machine</th>";
  if (entry) out += "<th>Entry</th>";
  out += "<th>Start</th><th>Reached</th></tr></thead><tbody>\n";
  std::size_t k = 0;
  for (const Json& input : inputs) {
    // The increment comes first, so the files count from 1, as they do in the column heads of
    // AlignedView.
    out += "<tr><td class=\"num\">" + Dec(static_cast<std::int64_t>(++k)) + "</td><td>" +
           E(Text(input, "path")) + "</td><td class=\"num\">" + Dec(Number(input, "size")) +
           "</td><td class=\"hash\">" + E(Text(input, "sha256")) + "</td><td class=\"nowrap\">" +
           E(Text(input, "kind")) + "</td>";
    // Once one input has a machine, the others get the cell as well, empty where the field is
    // absent, to keep the row's cells in step with the head.
    if (machine) out += "<td>" + Shown(Field(input, "machine")) + "</td>";
    if (entry) out += "<td class=\"mono\">" + Shown(Field(input, "entry")) + "</td>";
    // Start goes through Shown rather than Number: an input whose start was not found has no such
    // field and shows an empty cell, not offset 0.
    out += "<td class=\"mono\">" + Shown(Field(input, "start")) + "</td><td>" +
           E(Text(input, "reached")) + MacroTrace(input) + "</td></tr>\n";
  }
  out += "</tbody></table></section>\n";
}

void Options(std::string& out, const Json& doc) {
  out += "<section id=\"options\"><h2>Options</h2>\n<p>";
  // An argument list that is empty or absent leaves an empty paragraph; the section itself is
  // written either way.
  for (const Json& word : Field(doc, "arguments")) {
    out += "<code>" + E(word.get<std::string>()) + "</code> ";
  }
  out += "</p>\n";
  if (doc.contains("macro")) out += "<p>Macro: <code>" + E(Text(doc, "macro")) + "</code></p>\n";
  out += "</section>\n";
}

// One bar a kind of position, as long as its share of the longest.
void Chart(std::string& out, const Json& signature) {
  const Json& reasons = Field(signature, "reasons");
  // The fixed count stands at the top of the signature, the three wildcard counts in its "reasons"
  // object. Number reads an absent one as 0, so there are four bars in any case.
  const std::pair<const char*, std::int64_t> bars[] = {{"fixed", Number(signature, "fixed")},
                                                       {"differs", Number(reasons, "differs")},
                                                       {"relocated", Number(reasons, "relocated")},
                                                       {"layout", Number(reasons, "layout")}};
  // Starting at 1 keeps the division below defined when all four counts are 0.
  std::int64_t most = 1;
  for (const auto& bar : bars) most = std::max(most, bar.second);
  // Pixels: the height of a row, the column left of the bars and the longest bar. The longest bar
  // ends at 90 + 420 = 510, which leaves the rest of the 600 wide picture for its count.
  constexpr int Row = 22, Label = 90, Width = 420;
  // The 4 is the number of entries in bars; another bar needs it raised, or the last one falls
  // outside the picture.
  out += "<svg class=\"chart\" width=\"600\" height=\"" + Dec(Row * 4) +
         "\" role=\"img\" aria-label=\"fixed bytes and wildcards by reason\">\n";
  int y = 0;
  for (const auto& [name, count] : bars) {
    const std::string kind = name == std::string("fixed") ? "f" : ReasonClass(name);
    // With counts of 200 fixed and 50 differing, the bars are 420 and 50 * 420 / 200 = 105 wide. A
    // count of 1 against 1000 would round down to 0, so a bar that is not empty gets at least 2
    // pixels; a zero count gets none.
    const std::int64_t width = count == 0 ? 0 : std::max<std::int64_t>(2, count * Width / most);
    // Each bar is 16 high and starts 3 below its row's top, which leaves 3 free beneath it in a
    // row of 22. The count stands 6 behind the bar's end, so it moves with the width.
    out += "<text x=\"0\" y=\"" + Dec(y + 15) + "\">" + name + "</text><rect class=\"" + kind +
           "\" x=\"" + Dec(Label) + "\" y=\"" + Dec(y + 3) + "\" width=\"" + Dec(width) +
           "\" height=\"16\"></rect><text x=\"" + Dec(Label + width + 6) + "\" y=\"" + Dec(y + 15) +
           "\">" + Dec(count) + "</text>\n";
    y += Row;
  }
  out += "</svg>\n";
}

// One line of the aligned table: a range of positions counted from the signature's first, not from
// the file's start. Line points into the parsed document and is not owned.
struct Row {
  std::size_t Offset = 0, Length = 0;
  const Json* Line = nullptr;  // the instruction; null for a row of bytes
};

// One row per decoded instruction if the signature has such lines, else rows of BytesPerRow
// positions.
std::vector<Row> RowsOf(const Json& signature) {
  std::vector<Row> rows;
  for (const Json& line : Field(signature, "instructions")) {
    // The address is that of the document's own element, since the loop variable is a reference;
    // the rows are usable as long as the document lives.
    rows.push_back({static_cast<std::size_t>(Number(line, "offset")),
                    static_cast<std::size_t>(Number(line, "length")), &line});
  }
  if (!rows.empty()) return rows;
  const auto length = static_cast<std::size_t>(Number(signature, "length"));
  // A length of 40 gives rows at 0, 16 and 32 with 16, 16 and 8 positions; a length of 0 gives no
  // row.
  for (std::size_t at = 0; at < length; at += BytesPerRow) {
    rows.push_back({at, std::min(BytesPerRow, length - at), nullptr});
  }
  return rows;
}

// The files' bytes of one row, each wildcard position marked with its reason.
std::string Bytes(const std::vector<std::string>& bytes, const Json& positions, std::size_t from,
                  std::size_t count) {
  std::string out;
  // The JSON cuts a file's run short where its bytes end, so the row stops at the last byte there
  // is and may come out shorter than in the other files, or empty.
  for (std::size_t p = from; p < from + count && p < bytes.size(); ++p) {
    if (p > from) out += ' ';
    // Bytes and positions share the index p. The signature's JSON has one position per token and
    // at most that many bytes per file, so a p that passed the loop's test has its position.
    const Json& position = positions.at(p);
    if (position.contains("wildcard")) {
      // The class can stand without quotes because ReasonClass returns a single letter. A position
      // with one fixed half, such as "4?", is a wildcard too and gets marked.
      out += "<i class=" + ReasonClass(Text(position, "reason")) + ">" + E(bytes[p]) + "</i>";
    } else {
      out += E(bytes[p]);
    }
  }
  return out;
}

// A row counts as differing if a position in it is open because the files differ, or if its
// instruction reads differently in some file. The second test catches rows whose bytes are open
// for another reason, such as an operand, while the texts still disagree.
bool RowDiffers(const Row& row, const Json& positions) {
  for (std::size_t p = row.Offset; p < row.Offset + row.Length && p < positions.size(); ++p) {
    // A fixed position has no "reason" and yields the empty text here.
    if (Text(positions[p], "reason") == "differs") return true;
  }
  if (row.Line == nullptr) return false;
  const Json& texts = Field(*row.Line, "texts");
  // Comparing with the first text is enough to find a disagreement. On an empty list any_of never
  // calls the test, so front is not touched.
  return texts.is_array() && std::any_of(texts.begin(), texts.end(),
                                         [&](const Json& text) { return text != texts.front(); });
}

// The inputs a signature was made of, in the order of its files.
using Members = std::vector<const Json*>;

// Writes the signature once per file, side by side: offset, bytes and instruction for each, in one
// row per entry of RowsOf. The pairing goes by index alone, so inputs[f] must be the input that
// files[f] was taken from. A second table body continues with the bytes behind the signature's
// end.
void AlignedView(std::string& out, const Members& inputs, const Json& signature) {
  const Json& files = Field(signature, "files");
  const Json& positions = Field(signature, "positions");
  const std::int64_t trim = Number(signature, "front_trim");
  // One token list per file, split once here because the rows below index into them again and
  // again.
  std::vector<std::vector<std::string>> bytes, after;
  for (const Json& file : files) {
    bytes.push_back(Split(Text(file, "bytes")));
    after.push_back(Split(Text(file, "after")));
  }
  // Ten files side by side are wider than a window: the table scrolls on its own.
  out +=
      "<div class=\"scroll\"><table class=\"aligned\"><thead><tr><th rowspan=\"2\">Signature</th>";
  // Bounded by both lists, since f indexes each. The loops over f below use the same bounds, so
  // that heads and cells agree in number.
  for (std::size_t f = 0; f < files.size() && f < inputs.size(); ++f) {
    const std::string path = Text(*inputs[f], "path");
    out += "<th colspan=\"3\" title=\"" + E(path) + "\">" + Dec(static_cast<std::int64_t>(f + 1)) +
           ". " + E(HostFileName(path)) + "</th>";
  }
  out += "</tr>\n<tr>";
  for (std::size_t f = 0; f < files.size() && f < inputs.size(); ++f) {
    // Three columns to match the colspan of 3 above; the signature's own column spans both head
    // rows.
    out += "<th>offset</th><th>bytes</th><th>instruction</th>";
  }
  out += "</tr></thead>\n";
  // The rows leave out the end tags HTML lets them leave out, and their cells
  // take their look from their column: a page of ten files and thousands of
  // bytes stays small.
  out += "<tbody class=\"signature\">\n";
  for (const Row& row : RowsOf(signature)) {
    // The classes tell a decoded instruction from a plain run of bytes and mark rows that differ;
    // the data attributes repeat the row's range in decimal.
    out += "<tr class=\"" + std::string(row.Line != nullptr ? "insn" : "run") +
           (RowDiffers(row, positions) ? " differs" : "") + "\" data-offset=\"" +
           Dec(static_cast<std::int64_t>(row.Offset)) + "\" data-length=\"" +
           Dec(static_cast<std::int64_t>(row.Length)) + "\">\n<td>" + Relative(row.Offset);
    for (std::size_t f = 0; f < files.size() && f < inputs.size(); ++f) {
      // Where the row lies in this file: with a start of 400h, a front trim of 2 and a row offset
      // of 10h the cell shows 00000412.
      const std::int64_t at =
          Number(*inputs[f], "start") + trim + static_cast<std::int64_t>(row.Offset);
      std::string text;
      if (row.Line != nullptr) {
        const Json& texts = Field(*row.Line, "texts");
        // Per-file texts win where the line has them. Without them the line's one text goes to the
        // first file only, and the other instruction cells stay empty.
        text = texts.is_array() && f < texts.size() ? texts[f].get<std::string>()
               : f == 0                             ? Text(*row.Line, "text")
                                                    : std::string();
      }
      out += "<td>" + HexOffset(at) + "<td>" + Bytes(bytes[f], positions, row.Offset, row.Length) +
             "<td>" + E(text);
    }
  }
  out += "</tbody>\n<tbody class=\"after\" hidden>\n";
  std::size_t longest = 0;
  // Files may end at different distances behind the signature, so the longest tail sets the number
  // of rows.
  for (const std::vector<std::string>& tail : after) longest = std::max(longest, tail.size());
  const auto length = static_cast<std::size_t>(Number(signature, "length"));
  for (std::size_t at = 0; at < longest; at += BytesPerRow) {
    // The numbering runs on from the signature: with a length of 40 the first row here reads
    // "+0028".
    out += "<tr>\n<td>" + Relative(length + at);
    for (std::size_t f = 0; f < after.size() && f < inputs.size(); ++f) {
      const std::int64_t offset =
          Number(*inputs[f], "start") + trim + static_cast<std::int64_t>(length + at);
      std::string cells;
      // A file whose tail is already used up gets an empty bytes cell, but still its offset and
      // its three cells, so the columns stay in line.
      for (std::size_t p = at; p < std::min(after[f].size(), at + BytesPerRow); ++p) {
        if (p > at) cells += ' ';
        cells += E(after[f][p]);
      }
      out += "<td>" + HexOffset(offset) + "<td>" + cells + "<td>";
    }
  }
  out += "</tbody></table></div>\n";
}

// What a signature's positions are, in one sentence.
std::string Summary(const Json& signature) {
  // The three reasons are a breakdown of the open positions; the counts are taken from the
  // document and not added up again.
  const Json& reasons = Field(signature, "reasons");
  return "<p>" + Dec(Number(signature, "length")) +
         " positions: " + Dec(Number(signature, "fixed")) + " fixed, " +
         Dec(Number(signature, "wildcards")) + " open (" + Dec(Number(reasons, "differs")) +
         " where the files differ, " + Dec(Number(reasons, "relocated")) + " the loader patches, " +
         Dec(Number(reasons, "layout")) +
         " in operands that hold where code or data lies); the signature starts " +
         Dec(Number(signature, "front_trim")) + " bytes behind each file's start.</p>\n";
}

// Pointers to the document's own elements, in its order and valid as long as it lives.
Members AllInputs(const Json& doc) {
  Members members;
  for (const Json& input : Field(doc, "inputs")) members.push_back(&input);
  return members;
}

void SignatureSection(std::string& out, const Json& doc) {
  if (!doc.contains("signature")) return;
  // The const document's operator[] requires the key to exist, which is why contains is asked
  // first here and in the sections below.
  const Json& signature = doc["signature"];
  out += "<section id=\"signature\"><h2>Signature</h2>\n" + Summary(signature);
  Chart(out, signature);
  out +=
      "<p class=\"key\"><i class=\"d\">differs</i>the files hold different bytes "
      "<i class=\"r\">relocated</i>the loader patches it <i class=\"l\">layout</i>an "
      "operand that holds where code or data lies</p>\n"
      "<p><label><input type=\"checkbox\" id=\"show-after\"> show the bytes after the "
      "signature's end</label></p>\n";
  // The run's signature is made of all inputs, so its files line up with the input list as it
  // stands; Groups has to select its members instead.
  AlignedView(out, AllInputs(doc), signature);
  out += "</section>\n";
}

void Rules(std::string& out, const Json& doc) {
  out += "<section id=\"rules\"><h2>Rules</h2>\n";
  const Json& rules = Field(doc, "rules");
  // True for an empty list as well as for the null Field gives when the key is absent.
  if (rules.empty()) out += "<p>No rule file was written.</p>\n";
  static constexpr std::pair<const char*, const char*> Formats[] = {
      {"yara", "YARA"}, {"clamav", "ClamAV"}, {"peid", "PEiD"}};
  std::size_t k = 0;
  for (const Json& rule : rules) {
    // The number links the button's data-copy to the id of the block with the rule's text, and
    // both must be built from the same id.
    const std::string id = "rule-" + Dec(static_cast<std::int64_t>(++k));
    std::string format = Text(rule, "format");
    // Turns the document's key into the name to show; a format that is not in the table appears
    // under its own key.
    for (const auto& [key, name] : Formats) {
      if (format == key) format = name;
    }
    out += "<div class=\"rule\"><h3>" + E(format) + ": <span class=\"mono\">" +
           E(Text(rule, "path")) + "</span><button type=\"button\" class=\"copy\" data-copy=\"" +
           id + "\">Copy</button></h3>\n<pre id=\"" + id + "\">" + E(Text(rule, "text")) +
           "</pre></div>\n";
  }
  out += "</section>\n";
}

// The first verdict with both this engine and this path decides the cell. A pair without a verdict
// gets a dash, which keeps "not checked" apart from "not matched".
std::string VerdictCell(const Json& verdicts, const std::string& engine, const std::string& path) {
  for (const Json& verdict : verdicts) {
    if (Text(verdict, "engine") != engine || Text(verdict, "file") != path) continue;
    if (!verdict.value("matched", false)) return "<td class=\"bad\">not matched</td>";
    std::string cell = "<td class=\"ok\">matched";
    // ClamAV names no match position: its offset is null.
    if (Field(verdict, "offset").is_number()) {
      cell += " at " + OffsetText(Number(verdict, "offset"));
    }
    return cell + "</td>";
  }
  return "<td>&ndash;</td>";
}

// "k of n files are matched by the rule made without them", as the console words it.
std::string LeaveOneOutLine(const Json& result) {
  return Dec(Number(result, "matched")) + " of " + Dec(Number(result, "files")) +
         " files are matched by the rule made without them" +
         (result.value("weak", false) ? ", a weak estimate from fewer than five files" : "");
}

// Per file, each engine's self-test and, where it ran, leave-one-out.
void VerdictTable(std::string& out, const Json& doc, const Members& inputs,
                  const Json& leaveOneOut) {
  const Json& verdicts = Field(doc, "verdicts");
  // Engines in the order in which the verdicts first name them; each gets one column, and the
  // order of columns is the same in head and rows.
  std::vector<std::string> engines;
  for (const Json& verdict : verdicts) {
    const std::string engine = Text(verdict, "engine");
    if (std::find(engines.begin(), engines.end(), engine) == engines.end())
      engines.push_back(engine);
  }
  // With neither verdicts nor leave-one-out there would be only a column of file names, so no
  // table is written.
  if (engines.empty() && !leaveOneOut.is_object()) return;
  out += "<table class=\"verdicts\"><thead><tr><th>File</th>";
  for (const std::string& engine : engines) out += "<th>" + E(engine) + "</th>";
  if (leaveOneOut.is_object()) out += "<th>Leave-one-out</th>";
  out += "</tr></thead><tbody>\n";
  for (const Json* input : inputs) {
    const std::string path = Text(*input, "path");
    out += "<tr><td>" + E(path) + "</td>";
    for (const std::string& engine : engines) out += VerdictCell(verdicts, engine, path);
    if (leaveOneOut.is_object()) {
      const Json& missed = Field(leaveOneOut, "missed");
      // The document lists only the files that were missed; a file not on the list is reported as
      // matched.
      const bool miss = std::find(missed.begin(), missed.end(), Json(path)) != missed.end();
      out += miss ? "<td class=\"bad\">missed by the rule made without it</td>"
                  : "<td class=\"ok\">matched by the rule made without it</td>";
    }
    out += "</tr>\n";
  }
  out += "</tbody></table>\n";
}

// The goodware lines of one rule: "YARA: 1 of 2 goodware files, false-positive rate up to 97 %".
std::string GoodwareOf(const Json& doc, const std::string& rule) {
  std::string out;
  // Without a goodware run both Field calls give null and the loop has nothing to do.
  for (const Json& engine : Field(Field(doc, "goodware"), "engines")) {
    if (Text(engine, "rule") != rule) continue;
    const std::int64_t matches = Number(engine, "matches");
    out +=
        "<li><span class=\"" + std::string(matches == 0 ? "ok" : "bad") + "\">" +
        E(Text(engine, "engine")) + ": " + Dec(matches) + " of " + Dec(Number(engine, "files")) +
        " goodware files</span>" +
        (engine.contains("bound_text") ? ", false-positive rate up to " +
                                             E(Text(engine, "bound_text")) + " at 95 % confidence"
                                       : std::string()) +
        "</li>";
  }
  // Empty when no engine has a line for this rule. Groups relies on that to pass over rules
  // without goodware results.
  return out.empty() ? out : "<ul class=\"goodware\">" + out + "</ul>\n";
}

// Inputs that share no signature, in the groups that each share one: a
// group's files, its signature side by side, its rule and its checks.
void Groups(std::string& out, const Json& doc) {
  const Json& groups = Field(doc, "groups");
  if (!groups.is_array() || groups.empty()) return;
  const std::string count = Dec(static_cast<std::int64_t>(groups.size()));
  out += "<section id=\"groups\"><h2>Groups</h2>\n<p>The inputs share no signature; " + count +
         " group(s) of them each do.</p>\n";
  std::size_t g = 0;
  for (const Json& group : groups) {
    const std::string number = Dec(static_cast<std::int64_t>(++g));
    const Json& signature = Field(group, "signature");
    out += "<div class=\"group\" id=\"group-" + number + "\"><h3>Group " + number + " of " + count;
    if (signature.is_object()) out += ", " + Dec(Number(signature, "fixed")) + " fixed bytes";
    if (group.contains("name")) {
      out += ": rule <span class=\"mono\">" + E(Text(group, "name")) + "</span>";
    }
    out += "</h3>\n";
    Members members;
    // The group's file list drives the outer loop, so the members come in the order of the group's
    // files, as AlignedView needs. The inputs are found by path, since a group holds only names.
    for (const Json& file : Field(group, "files")) {
      for (const Json& input : Field(doc, "inputs")) {
        if (Text(input, "path") == file.get<std::string>()) members.push_back(&input);
      }
    }
    const Json& leaveOneOut = Field(group, "leave_one_out");
    // A group without a signature of its own has nothing to align and no verdicts to show, so only
    // its files are listed.
    if (signature.is_object()) {
      out += Summary(signature);
      AlignedView(out, members, signature);
      VerdictTable(out, doc, members, leaveOneOut);
    } else {
      out += "<ul class=\"files\">";
      for (const Json* input : members) out += "<li>" + E(Text(*input, "path")) + "</li>";
      out += "</ul>\n";
    }
    if (leaveOneOut.is_object()) {
      out += "<p>Leave-one-out within the group: " + LeaveOneOutLine(leaveOneOut) + ".</p>\n";
    }
    if (group.contains("name")) out += GoodwareOf(doc, Text(group, "name"));
    out += "</div>\n";
  }
  // YARA's rule for all groups bears the run's rule name.
  for (const Json& rule : Field(doc, "rules")) {
    const std::string name = Text(rule, "name");
    // Rules of other formats are skipped here, as are YARA rules without goodware lines; both
    // leave the text empty.
    const std::string checks = Text(rule, "format") == "yara" ? GoodwareOf(doc, name) : "";
    if (checks.empty()) continue;
    out += "<p>Rule <span class=\"mono\">" + E(name) +
           "</span>, which matches where any group's does:</p>\n" + checks;
  }
  const Json& leftOut = Field(doc, "left_out");
  if (!leftOut.empty()) {
    out += "<p>Files that fit no group" +
           std::string(doc.contains("rules") && !Field(doc, "rules").empty()
                           ? ", left out of the rules"
                           : "") +
           ":</p><ul class=\"left-out\">\n";
    for (const Json& path : leftOut) out += "<li>" + E(path.get<std::string>()) + "</li>\n";
    out += "</ul>\n";
  }
  out += "</section>\n";
}

void Scans(std::string& out, const Json& doc) {
  if (!doc.contains("scans")) return;
  const Json& scans = doc["scans"];
  out += "<h3>--scan</h3>\n<p>" + Dec(Number(scans, "files")) + " files scanned, " +
         Dec(Number(scans, "matches")) + " matched, " + Dec(Number(scans, "unreadable")) +
         " unreadable</p>\n<ul class=\"trees\">\n";
  // Each path as its summary line gives it, with the files it matched.
  for (const Json& tree : Field(scans, "trees")) {
    out += "<li><code>" + E(Text(tree, "path")) + "</code>: ";
    // Only an explicit false means the path was not there; an absent field counts as found. The
    // item is closed here because the rest of the loop is skipped.
    if (!tree.value("found", true)) {
      out += "no such file or directory, not scanned</li>\n";
      continue;
    }
    out += Dec(Number(tree, "matches")) + " of " + Dec(Number(tree, "files")) + " files match";
    if (Number(tree, "unreadable") > 0) {
      out += " (" + Dec(Number(tree, "unreadable")) + " could not be read)";
    }
    const Json& matched = Field(tree, "matched");
    if (!matched.empty()) {
      out += "<ul>";
      for (const Json& path : matched) out += "<li>" + E(path.get<std::string>()) + "</li>";
      out += "</ul>";
    }
    out += "</li>\n";
  }
  out += "</ul>\n";
  const Json& strangers = Field(scans, "not_inputs");
  // Ends the function, so whatever should follow the list of strangers for every scan has to go
  // before this line.
  if (strangers.empty()) return;
  out += "<p class=\"bad\">Matched files that are not inputs:</p><ul>\n";
  for (const Json& path : strangers) out += "<li>" + E(path.get<std::string>()) + "</li>\n";
  out += "</ul>\n";
}

void Goodware(std::string& out, const Json& doc) {
  if (!doc.contains("goodware")) return;
  const Json& goodware = doc["goodware"];
  const Json& hits = Field(goodware, "hits");
  std::string engines;
  if (goodware.value("yara", false)) engines = "YARA";
  // Gives "YARA", "ClamAV" or "YARA and ClamAV", according to the engines that took part.
  if (goodware.value("clamav", false)) engines += engines.empty() ? "ClamAV" : " and ClamAV";
  out += "<h3>--goodware</h3>\n<p>" + Dec(Number(goodware, "files")) + " files scanned by " +
         engines + ", " + Dec(Number(goodware, "unreadable")) + " unreadable, " +
         Dec(Number(goodware, "not_found")) + " paths that name nothing; <span class=\"" +
         (hits.empty() ? "ok" : "bad") + "\">" + Dec(static_cast<std::int64_t>(hits.size())) +
         " matched</span></p>\n";
  if (hits.empty()) return;
  out +=
      "<table><thead><tr><th>File</th><th>YARA rules</th><th>ClamAV signatures</th></tr>"
      "</thead><tbody>\n";
  for (const Json& hit : hits) {
    out += "<tr><td>" + E(Text(hit, "path")) + "</td><td>";
    // One file can be matched by several rules, so the names are listed with a space after each;
    // an engine that did not match leaves its cell empty.
    for (const Json& name : Field(hit, "yara")) out += E(name.get<std::string>()) + " ";
    out += "</td><td>";
    for (const Json& name : Field(hit, "clamav")) out += E(name.get<std::string>()) + " ";
    out += "</td></tr>\n";
  }
  out += "</tbody></table>\n";
}

void Search(std::string& out, const Json& doc) {
  if (!doc.contains("search")) return;
  const Json& search = doc["search"];
  const Json& candidates = Field(search, "candidates");
  out +=
      "<h3>--search</h3>\n<p>" + Dec(static_cast<std::int64_t>(candidates.size())) +
      " candidate starts every input reaches by one macro; " + Dec(Number(search, "unfollowable")) +
      " transfers no macro command follows. Goodware: " + Dec(Number(search, "selection_files")) +
      " files to choose by, " + Dec(Number(search, "held_out_files")) + " held out.</p>\n";
  out +=
      "<table class=\"search\"><thead><tr><th>Macro</th><th>Fixed</th><th>Goodware</th>"
      "<th>Held out</th><th>Leave-one-out</th><th></th></tr></thead><tbody>\n";
  for (const Json& candidate : candidates) {
    // The document marks only the chosen candidate, so an absent field means false.
    const bool chosen = candidate.value("chosen", false);
    const std::string macro = Text(candidate, "macro");
    // An empty macro is the start itself, without a step, and is shown as "(start)".
    out += std::string(chosen ? "<tr class=\"chosen\">" : "<tr>") + "<td class=\"mono\">" +
           (macro.empty() ? std::string("(start)") : E(macro)) + "</td>";
    // A candidate without a usable rule has no figures: one cell spans the four number columns and
    // gives the reason, which keeps the row at six columns. A stated reason goes before the
    // general one.
    if (candidate.contains("no_rule") || !candidate.value("matches_inputs", false)) {
      const std::string why =
          candidate.contains("no_rule") ? Text(candidate, "no_rule") : "misses an input";
      out += "<td colspan=\"4\">no rule: " + E(why) + "</td>";
    } else {
      out += "<td class=\"num\">" + Dec(Number(candidate, "fixed")) + "</td><td class=\"num\">" +
             Dec(Number(candidate, "selection")) + "</td><td class=\"num\">" +
             Dec(Number(candidate, "held_out")) + "</td><td class=\"num\">" +
             (candidate.contains("leave_one_out") ? Dec(Number(candidate, "leave_one_out"))
                                                  : std::string("&ndash;")) +
             "</td>";
    }
    out += std::string("<td>") + (chosen ? "&larr; chosen" : "") + "</td></tr>\n";
  }
  out += "</tbody></table>\n";
}

void Verdict(std::string& out, const Json& doc) {
  out += "<section id=\"verdict\"><h2>Verdict</h2>\n";
  const Json& looJson = Field(doc, "leave_one_out");
  const bool engines = !Field(doc, "verdicts").empty();
  // Here the table covers all inputs with the run's own leave-one-out; the tables in Groups cover
  // the members of one group with theirs.
  VerdictTable(out, doc, AllInputs(doc), looJson);
  if (looJson.is_object()) out += "<p>Leave-one-out: " + LeaveOneOutLine(looJson) + ".</p>\n";
  // Stands in for the table, which VerdictTable leaves out under the same condition.
  if (!engines && !looJson.is_object()) out += "<p>No engine checked a rule.</p>\n";
  Scans(out, doc);
  Goodware(out, doc);
  Search(out, doc);
  out += "</section>\n";
}

void Warnings(std::string& out, const Json& doc) {
  const Json& warnings = Field(doc, "warnings");
  // A run without warnings gets no section at all, unlike Rules, which says that there is nothing.
  if (warnings.empty()) return;
  out += "<section id=\"warnings\"><h2>Warnings</h2><ul>\n";
  for (const Json& warning : warnings) out += "<li>" + E(warning.get<std::string>()) + "</li>\n";
  out += "</ul></section>\n";
}
}  // namespace

// Both calls sit under the same build switch, so the parser gets a real document whenever this
// version is built. The document is a local that lives until the page is finished, which keeps the
// pointers in rows and members valid.
std::string HtmlReportText(const RunReport& report) {
  // The JSON document read back: the page shows its very values, names and
  // messages already made valid UTF-8.
  const Json doc = Json::parse(JsonReportText(report));
  std::string out;
  Head(out, doc);
  Inputs(out, doc);
  Options(out, doc);
  SignatureSection(out, doc);
  Groups(out, doc);
  Rules(out, doc);
  Verdict(out, doc);
  Warnings(out, doc);
  out += "<footer><p class=\"meta\">Made by Corvelan from the run's JSON document, schema " +
         Dec(Number(doc, "schema")) + ".</p></footer>\n</body>\n</html>\n";
  return out;
}

#else

// Built without the JSON library there is no document to render, and the caller gets an empty
// string instead of a page.
std::string HtmlReportText(const RunReport&) { return {}; }

#endif

}  // namespace corvelan
