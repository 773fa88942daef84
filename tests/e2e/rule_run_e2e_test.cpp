// A rule run as a user meets it: its standard output shows the inputs, the
// signature and the verdicts; /EXT keeps every message of the walk; --json
// holds the values the text shows, also for a run that was refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testlib/binary_runner.h"
#include "testlib/messages.h"
#include "testlib/rule_checks.h"

namespace corvelan::testing {
namespace {

using Words = std::vector<std::string>;

// Names below samples/ in the source tree. SampleDir copies them under the same names and appends
// them in this order to each command line.
const Words Family = {"FAMILY1.EXE", "FAMILY2.EXE", "FAMILY3.EXE"};

// Reads in binary so that the samples arrive byte for byte. A file that can't be opened gives an
// empty string and no error, so a caller that depends on the content has to check for that itself.
std::string ReadSource(const std::string& name) {
  std::ifstream in(std::string(CORVELAN_SOURCE_DIR) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The bundled samples in a directory of their own.
struct SampleDir {
  TempDir dir;
  // The tests write outputs beside the samples and even name a sample as an output, so they work
  // on copies and leave the source tree alone.
  SampleDir() {
    for (const std::string& name : Family) dir.write(name, ReadSource("samples/" + name));
  }
  // Puts /NOCFG before the given options and the three samples after them, so a test passes
  // nothing but the options it is about. The options are taken by value because the list is
  // extended here. Tests that compare UTF-8 text or read the streams apart pass false for
  // dosConsole.
  BinaryResult run(Words options, bool dosConsole = true) const {
    options.insert(options.begin(), "/NOCFG");
    options.insert(options.end(), Family.begin(), Family.end());
    BinaryOptions how;
    how.directory = dir.path();
    how.dosConsole = dosConsole;
    return RunCorvelan(options, how);
  }
};

// Replaces each occurrence of the temporary directory, which differs from run to run, by the fixed
// word DIR. The directory must not be empty: an empty string is found at every position, and the
// loop would not end.
std::string WithoutDirectory(std::string text, const std::string& dir) {
  for (std::size_t at = text.find(dir); at != std::string::npos; at = text.find(dir, at)) {
    text.replace(at, dir.size(), "DIR");
  }
  return text;
}

// Compares the complete output of a rule run with a stored text, then the same text with the
// README, so a change in wording has to be made in both places. The end of the test looks at what
// --listing changes.
TEST(RuleRunE2E, StandardOutputIsTheInputsTheSignatureAndTheVerdicts) {
  const SampleDir samples;
  const BinaryResult result = samples.run({"--yara=fam.yar", "--clamav=fam.ndb"}, false);
  ASSERT_EQ(result.exitCode, 0) << result.out;
  const std::string expected = ReadSource("tests/e2e/expected/rule_run_samples.txt");
  // ReadSource returns an empty string for a file it can't open; this stops the test there instead
  // of comparing against nothing.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(WithoutDirectory(result.out, samples.dir.path()), expected);
  // The run above did not pass /NOPAS, so this shows that asking for rules is enough to keep
  // _outexe.inc from being written.
  EXPECT_FALSE(samples.dir.exists("_outexe.inc"));
  // README shows this very output, the samples named from their folder.
  const std::string readme = ReadSource("README.md");
  // Has to match the README to the letter, line feed included, because the shown output is taken
  // to begin right after it.
  const std::string command = "$ corvelan --yara=fam.yar --clamav=fam.ndb samples/FAMILY*.EXE\n";
  const std::size_t shownAt = readme.find(command);
  ASSERT_NE(shownAt, std::string::npos) << "README shows no rule run";
  const std::size_t from = shownAt + command.size();
  std::string asShown = expected;
  for (std::size_t at = asShown.find("DIR/"); at != std::string::npos;
       at = asShown.find("DIR/", at)) {
    // The stored text has DIR/FAMILY1.EXE where the README has the samples folder behind an
    // ellipsis. Four characters are replaced, the slash among them, and the new text holds no DIR/
    // that the next search could find again.
    asShown.replace(at, 4, "\u2026/samples/");
  }
  // The shown output runs from the end of the command to the closing fence of the code block. Both
  // sides must be equal in full, so a line added to either one fails.
  EXPECT_EQ(readme.substr(from, readme.find("```", from) - from), asShown);
  ExpectReadableRule(samples.dir / "fam.yar", samples.dir.path());

  // --listing adds the listing of the walk, as a run without rules shows it.
  const BinaryResult listed = samples.run({"/OVER", "--yara=fam.yar", "--listing"}, false);
  // A run without any rule option prints the listing by default, which makes it the reference
  // here. /NOPAS keeps it from leaving a Pascal file behind.
  const BinaryResult plain = samples.run({"/NOHEAD", "/NOPAS"}, false);
  const std::vector<std::string> listing = Lines(plain.out);
  // The listing is recognised by its row for position 0, where the number is set to the right
  // behind four blanks.
  const auto first = std::find_if(listing.begin(), listing.end(), [](const std::string& line) {
    return line.starts_with("    0 ");
  });
  ASSERT_NE(first, listing.end()) << plain.out;
  const auto last = std::find_if(first, listing.end(),
                                 [](const std::string& line) { return line.starts_with(" "); });
  std::string lines;
  for (auto it = first; it != last; ++it) lines += *it + "\n";
  EXPECT_NE(listed.out.find(lines), std::string::npos) << listed.out;
  // The first run had no --listing, so the row for position 0 must be absent from its output.
  EXPECT_EQ(result.out.find(*first), std::string::npos);
}

// Runs the same walk with and without a rule option and requires the messages of the plain walk to
// appear in the rule run in the same order. The rule run may print further lines between them.
TEST(RuleRunE2E, ExtendedModeKeepsEveryMessageOfTheWalk) {
  const SampleDir samples;
  // The messages of the same walk without rules, Pascal file aside.
  const BinaryResult walk = samples.run({"/EXT", "/NOPAS"});
  const BinaryResult rules = samples.run({"/EXT", "/NOPAS", "--yara=fam.yar"});
  ASSERT_EQ(rules.exitCode, 0) << rules.out;
  const std::vector<std::string> shown = Lines(rules.out);
  auto at = shown.begin();
  for (const std::string& line : Lines(walk.out)) {
    // The listing lines and the echo of the command line differ by design.
    if (!line.starts_with(" \xFE ") || line.starts_with(" \xFE Commandline:")) continue;
    // The search goes on from the last match instead of from the top, which is what turns a test
    // for presence into a test for order.
    at = std::find(at, shown.end(), line);
    ASSERT_NE(at, shown.end()) << "missing or out of order: " << line;
  }
}

// Checks the JSON document against the standard output of the same /EXT run:
// every input line, entry report, macro step, instruction line, wildcard
// reason and verdict line the text shows is made again from the document's
// values.
constexpr const char* CompareScript = R"(
import json, sys
doc = json.load(open(sys.argv[1], encoding="utf-8"))
text = open(sys.argv[2], encoding="utf-8").read().splitlines()
bullet = " \u25a0 "
def at(n):
    return f"[{n} / {n:04X}h]"
want = []
for i in doc["inputs"]:
    want.append(f'{bullet}{i["path"]}: {i["kind"]}, start at {at(i["start"])}: {i["reached"]}')
    if i["kind"] == "DOS EXE":
        line = next(l for l in text if l.startswith(f'{bullet}{i["path"]}: original CS:IP = '))
        if not line.endswith(" \u2261 " + at(i["entry"])):
            print("entry not as the text shows it:", line, i["entry"])
    if "macro" in doc:
        # The trace lines follow the file's own line of the walk, in order.
        first = text.index(f'{bullet}{i["path"]}: evaluating macro commands "{doc["macro"]}" at {at(i["entry"])}:')
        steps = []
        for step in i["macro_trace"]:
            if step["command"].isdigit():
                steps.append(f'{bullet} - Skipping {int(step["command"])} byte(s) - now at {at(step["to"])}')
            else:
                steps.append(f'{bullet} - Jump ({step["opcode"]}h) from {at(step["from"])} to {at(step["to"])}')
        if text[first + 1:first + 1 + len(steps)] != steps:
            print("trace not as the text shows it:", i["path"], steps)
        if [s["opcode"] for s in i["macro_trace"] if "opcode" in s] != i["macro_opcodes"]:
            print("trace and opcodes disagree:", i["path"])
bits = {"x86-16": "16-bit", "x86-32": "32-bit", "x86-64": "64-bit"}
for machine in {i["machine"] for i in doc["inputs"]}:
    if not any(l.startswith(f"{bullet}Signature made of") and f" of {bits[machine]} code" in l for l in text):
        print("no signature line of", machine)
n = len(doc["inputs"])
yara = [v for v in doc["verdicts"] if v["engine"] == "YARA" and v["matched"]]
clamav = [v for v in doc["verdicts"] if v["engine"] == "ClamAV" and v["matched"]]
want.append(f"{bullet}YARA rule matches {len(yara)} of {n} files at their start positions")
want.append(f"{bullet}ClamAV signature matches {len(clamav)} of {n} files")
if any(v["offset"] is not None for v in clamav):
    print("a ClamAV verdict with a position:", clamav)
beside = ""
for e in doc.get("goodware", {}).get("engines", []):
    what = {"YARA": "YARA rule", "ClamAV": "ClamAV signature"}[e["engine"]]
    rate = f'false-positive rate up to {e["bound_text"]} at 95 % confidence'
    want.append(f'{bullet}{what} matches {e["matches"]} of {e["files"]} goodware files, {rate}')
    if e["engine"] == "YARA":
        beside = f'; goodware {e["matches"]} of {e["files"]}, {rate}'
for tree in doc.get("scans", {}).get("trees", []):
    if not tree["found"]:
        want.append(f'{bullet}{tree["path"]}: no such file or directory, not scanned')
        continue
    line = f'{bullet}{tree["matches"]} of {tree["files"]} files under {tree["path"]} match'
    if tree["unreadable"]:
        line += f' ({tree["unreadable"]} could not be read)'
    if line not in text:
        print("no scan line:", line)
    elif text[text.index(line) - len(tree["matched"]):text.index(line)] != tree["matched"]:
        print("the files matched under", tree["path"], "are not", tree["matched"])
loo = doc["leave_one_out"]
weak = ", a weak estimate from fewer than 5 files" if loo["weak"] else ""
want.append(f'{bullet}leave-one-out: {loo["matched"]} of {loo["files"]} files are matched by the rule made without them{weak}{beside}')
for missed in loo["missed"]:
    want.append(f"{bullet}leave-one-out: the rule made without {missed} does not match it")
for line in want:
    if line not in text:
        print("not in the text:", line)
sig = doc["signature"]
positions = sig["positions"]
for ins in sig["instructions"]:
    cells = positions[ins["offset"]:ins["offset"] + ins["length"]]
    tokens = " ".join(c.get("byte", c.get("wildcard")) for c in cells)
    start = f'+{ins["offset"]:04X}  {tokens} '
    end = ins["text"] + (f'  ({ins["values"]} values)' if "values" in ins else "")
    if not any(l.startswith(start) and l.endswith(end) for l in text):
        print("no instruction line:", start, "...", end)
reasons = {"differs": "the files differ", "relocated": "the loader patches it",
           "layout": "an operand that holds where code or data lies"}
i = 0
while i < len(positions):
    j = i + 1
    if "wildcard" in positions[i]:
        while j < len(positions) and positions[j].get("reason") == positions[i]["reason"]:
            j += 1
        t = sig["front_trim"]
        where = f"+{t + i:04X}" if j - i == 1 else f"+{t + i:04X}..+{t + j - 1:04X}"
        line = f'{bullet} - {where} open: {reasons[positions[i]["reason"]]}'
        if line not in text:
            print("no reason line:", line)
    i = j
if " ".join(c.get("byte", c.get("wildcard")) for c in positions) != sig["hex"]:
    print("hex and positions disagree")
starts = {i["path"]: i["start"] for i in doc["inputs"]}
for v in doc["verdicts"]:
    if v["engine"] == "YARA" and v["offset"] != starts[v["file"]] + sig["front_trim"]:
        print("YARA verdict not at the start:", v)
if doc["exit_status"] != 0 or "error" in doc:
    print("the run did not end normally:", doc.get("error"))
if [r["format"] for r in doc["rules"]] != ["yara", "clamav"]:
    print("rules:", doc["rules"])
import os
rule = open(os.path.join(os.path.dirname(sys.argv[1]), doc["rules"][0]["path"]), encoding="utf-8").read()
if "rule " + doc["rules"][0]["name"] + "\n" not in rule:
    print("the YARA file holds no rule", doc["rules"][0]["name"])
import hashlib
for i in doc["inputs"]:
    if i["sha256"] != hashlib.sha256(open(i["path"], "rb").read()).hexdigest():
        print("wrong SHA-256 of", i["path"])
)";

// The document of the run in `dir`, checked against its standard output.
void ExpectJsonAsText(const TempDir& dir, const BinaryResult& result) {
  // A failed assertion here leaves only this helper; the calling test goes on with its next
  // statement.
  ASSERT_EQ(result.exitCode, 0) << result.out;
  // The script reads both sides from files: the document from run.json, a name the run must
  // therefore have used, and the text from here. It decodes the text as UTF-8 and looks for the
  // square bullet, so the run must be made with dosConsole off. It also expects exactly a YARA and
  // a ClamAV rule, in that order.
  dir.write("out.txt", result.out);
  const BinaryResult check =
      RunTool({"python3", "-c", CompareScript, dir / "run.json", dir / "out.txt"});
  // Two checks are needed. The script prints a line for each disagreement and still exits with 0,
  // while a missing key or an unreadable document raises an exception, which shows only in the
  // exit code and on standard error.
  EXPECT_EQ(check.exitCode, 0) << check.err;
  EXPECT_EQ(check.out, "") << dir.read("run.json");
}

// Checks the document twice: written to a file, where the script compares it value by value with
// the text, and written to standard output with --json=-, where it must parse with nothing around
// it.
TEST(RuleRunE2E, TheJsonHoldsWhatTheTextShows) {
  ASSERT_TRUE(OnPath("python3")) << "python3 is needed to read the JSON document";
  const SampleDir samples;
  // /EXT names the files leave-one-out missed and why each wildcard is one.
  ExpectJsonAsText(
      samples.dir,
      samples.run({"/EXT", "--yara=fam.yar", "--clamav=fam.ndb", "--json=run.json"}, false));

  // On standard output the document stands alone; the messages go to
  // standard error.
  const BinaryResult piped = samples.run({"/OVER", "--yara=fam.yar", "--json=-"}, false);
  // The run before left fam.yar in this directory. That is why this one passes /OVER: an existing
  // output file otherwise ends a run with status 149.
  ASSERT_EQ(piped.exitCode, 0) << piped.err;
  samples.dir.write("piped.json", piped.out);
  const BinaryResult parsed = RunTool({"python3", "-c",
                                       "import json,sys; d=json.load(open(sys.argv[1])); "
                                       "print(len(d['inputs']), d['rules'][0]['path'])",
                                       samples.dir / "piped.json"});
  // Parsing fails if a single message is mixed into standard output. The two printed values also
  // show that the document is that of this run: three inputs and the rule file it was asked for.
  EXPECT_EQ(parsed.out, "3 fam.yar\n") << parsed.err;
  EXPECT_NE(piped.err.find("YARA rule matches 3 of 3 files"), std::string::npos) << piped.err;
}

// Five COM files that jump over padding of their own length to the same code.
void WriteJumpingFamily(const TempDir& dir) {
  for (int k = 1; k <= 5; ++k) {
    // The short jump counts from the byte after its own two, so the code starts at 2 + pad. For
    // the five files pad is 3, 6, 9, 12 and 15, which puts the code at offsets 5, 8, 11, 14 and
    // 17.
    const int pad = 3 * k;
    const int message = 0x100 + 2 + pad + 13;
    std::string bytes = {'\xEB', static_cast<char>(pad)};
    // Built from a count, since zero bytes written as a plain string literal would end it at the
    // first one.
    bytes += std::string(static_cast<std::size_t>(pad), '\0');
    // The instructions are the same in all five files. Only two bytes of them vary: the low byte
    // of the operand after BA, which moves with the padding, and k in the operand after B8.
    bytes += {'\xB4',
              '\x09',
              '\xBA',
              static_cast<char>(message & 0xFF),
              static_cast<char>(message >> 8),
              '\xCD',
              '\x21',
              '\xB8',
              static_cast<char>(k),
              '\x4C',
              '\xCD',
              '\x21'};
    bytes += "hello $";
    dir.write("F" + std::to_string(k) + ".COM", bytes);
  }
}

// Follows a macro through files whose jumps have different lengths, with goodware and scan trees
// whose results are known beforehand. A second run, which the macro can't finish, shows what the
// document keeps of a walk that failed.
TEST(RuleRunE2E, TheJsonTracesTheMacroAndBoundsTheGoodwareAsTheTextDoes) {
  ASSERT_TRUE(OnPath("python3")) << "python3 is needed to read the JSON document";
  TempDir dir;
  WriteJumpingFamily(dir);
  // An exact copy of a family member is the one goodware file that must match, and 64 equal
  // letters are the one that must not. The same directory also serves as a scan tree.
  dir.write("good/COPY.COM", dir.read("F1.COM"));
  dir.write("good/OTHER.BIN", std::string(64, 'x'));
  BinaryOptions in;
  in.directory = dir.path();
  in.dosConsole = false;
  const BinaryResult result =
      RunCorvelan({"/NOCFG", "/EXT", "/MACROj2", "--yara=f.yar", "--clamav=f.ndb",
                   "--goodware=good", "--scan=good", "--scan=none", "--scan=F2.COM",
                   "--json=run.json", "F1.COM", "F2.COM", "F3.COM", "F4.COM", "F5.COM"},
                  in);
  ExpectJsonAsText(dir, result);
  // With -e, jq exits with 0 only if the expression is neither false nor null. For F5.COM the j
  // goes from 0 to 17 and the 2 skips on to 19. Five files are just enough for the leave-one-out
  // estimate not to be called weak. The trees give 1 match for the copy, 0 for the path that does
  // not exist and 1 for F2.COM.
  const BinaryResult check =
      RunTool({"jq", "-e",
               "(.inputs | map(.entry) | unique) == [0] and .inputs[4].start == 19 and "
               ".inputs[4].macro_trace == [{command: \"j\", from: 0, to: 17, opcode: \"EB\"}, "
               "{command: \"2\", from: 17, to: 19}] and .leave_one_out.weak == false and "
               "(.goodware.engines | map(.engine)) == [\"YARA\", \"ClamAV\"] and "
               "(.scans.trees | map(.matches)) == [1, 0, 1]",
               dir / "run.json"});
  EXPECT_EQ(check.exitCode, 0) << dir.read("run.json") << check.err;

  // A run the macro ends shows how far each walk got.
  const BinaryResult ended =
      RunCorvelan({"/NOCFG", "/OVER", "/MACROjj", "--json=run.json", "F1.COM", "F2.COM"}, in);
  // In F1.COM the first j leads from 0 to 5, where the byte is B4 and not a jump, so the second j
  // has nothing to follow and ends the run.
  EXPECT_EQ(ended.exitCode, 149);
  // The trace keeps the step that succeeded, and the second input, whose walk never began, has no
  // trace at all.
  const BinaryResult trace =
      RunTool({"jq", "-e",
               ".inputs[0].macro_trace == [{command: \"j\", from: 0, to: 5, opcode: \"EB\"}] "
               "and (.inputs[1] | has(\"macro_trace\") | not) and .exit_status == 149 and "
               "(.error | endswith(\"/F1.COM does not have any unconditional jump/call\")) "
               "and (.error_detail | startswith(\"10 bytes at position [8 / 0008h]: \")) and "
               "(.warnings == [])",
               dir / "run.json"});
  EXPECT_EQ(trace.exitCode, 0) << dir.read("run.json") << trace.err;
  // The error and its detail are the console's two lines before the abort.
  const BinaryResult lines = RunTool({"jq", "-r", ".error, .error_detail", dir / "run.json"});
  const std::vector<std::string> shown = Lines(lines.out);
  ASSERT_EQ(shown.size(), 2u) << lines.out;
  const std::vector<std::string> console = Lines(ended.out);
  // Compares only the end of the line, because the console puts a prefix before the error that the
  // document leaves out.
  const auto error = std::find_if(console.begin(), console.end(), [&](const std::string& line) {
    return line.ends_with(shown[0]);
  });
  // Makes sure that two more lines follow before they are indexed below. It also fails when the
  // error was not found, as the distance to the end is then 0.
  ASSERT_GE(console.end() - error, 3) << ended.out;
  EXPECT_TRUE(error[1].ends_with(" " + shown[1]) && error[2].ends_with(" Aborting Corvelan"))
      << ended.out;
}

// A file named twice, or a copy of it, is one sample: the rules say so, hash
// it once, and leave-one-out leaves every copy out together.
TEST(RuleRunE2E, InputsOfEqualBytesAreOneSample) {
  // The rule file is searched as text, but the warning in the document is looked up with jq.
  ASSERT_TRUE(OnPath("jq")) << "jq (Debian: jq) is needed to read the JSON document";
  const SampleDir samples;
  samples.dir.write("COPY.EXE", samples.dir.read("FAMILY1.EXE"));
  // The warning names its files with the directory, although the command line gives bare names.
  const std::string one = samples.dir / "FAMILY1.EXE";
  const std::string copy = samples.dir / "COPY.EXE";
  // The counts differ on purpose. Descriptions and hashes go by distinct content, so FAMILY1,
  // FAMILY2 and a copy of FAMILY1 are 2 samples, while leave-one-out still reports on all 3 files.
  // It matches none of them, since a copy left in would otherwise vouch for its twin.
  const struct {
    Words inputs;
    std::string warning, description, leaveOneOut;
    int hashes;
  } cases[] = {
      {{"FAMILY1.EXE", "FAMILY1.EXE", "FAMILY1.EXE"},
       one + ", " + one + " and " + one + " hold the same bytes: the rules rest on 1 distinct",
       "MZ family of 1 sample,",
       "leave-one-out: 0 of 3 files",
       1},
      {{"FAMILY1.EXE", "FAMILY2.EXE", "COPY.EXE"},
       one + " and " + copy + " hold the same bytes: the rules rest on 2 distinct",
       "MZ family of 2 samples,",
       "leave-one-out: 0 of 3 files",
       2},
  };
  BinaryOptions in;
  in.directory = samples.dir.path();
  in.dosConsole = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    // Both cases write one.yar and one.json in the same directory, so the second would be refused
    // without /OVER.
    Words words = {"/NOCFG", "/OVER", "--yara=one.yar", "--json=one.json"};
    words.insert(words.end(), c.inputs.begin(), c.inputs.end());
    const BinaryResult result = RunCorvelan(words, in);
    ASSERT_EQ(result.exitCode, 0) << result.out;
    const std::string warning = "Warning: " + c.warning + " sample(s)";
    EXPECT_NE(result.out.find(warning + "\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(c.leaveOneOut), std::string::npos) << result.out;
    const std::string rule = samples.dir.read("one.yar");
    EXPECT_NE(rule.find(c.description), std::string::npos) << rule;
    // Counting the hash lines shows that a repeated sample is hashed once: one line for three
    // times the same file, two for the case with the copy.
    int hashes = 0;
    for (std::size_t at = rule.find("hash = "); at != std::string::npos;
         at = rule.find("hash = ", at + 1)) {
      ++hashes;
    }
    EXPECT_EQ(hashes, c.hashes) << rule;
    // On an array, index looks for an element equal to the whole string, so the document must hold
    // the warning exactly as the text words it. The result is compared with null because a match
    // is reported as a position, which is 0 for the first element.
    const BinaryResult json = RunTool({"jq", "-e", "--arg", "w", warning,
                                       ".warnings | index($w) != null", samples.dir / "one.json"});
    EXPECT_EQ(json.exitCode, 0) << samples.dir.read("one.json");
  }
}

// Goes through the ways a run can be refused and checks two things each time: what the document or
// the console says, and that files which were there before keep their bytes. The steps share one
// directory, and later ones rely on files that earlier ones left.
TEST(RuleRunE2E, TheJsonOfARefusedRunNamesTheErrorAndNoRule) {
  ASSERT_TRUE(OnPath("jq")) << "jq (Debian: jq) is needed to read the JSON document";
  const SampleDir samples;
  // Put there before the run, which has no /OVER, so that the rule output is already taken.
  samples.dir.write("fam.yar", "rule old { condition: true }");
  const BinaryResult result = samples.run({"--yara=fam.yar", "--json=run.json"});
  EXPECT_EQ(result.exitCode, 149);
  EXPECT_EQ(samples.dir.read("fam.yar"), "rule old { condition: true }");
  // The refusal comes after the inputs were read, so all three are listed, but no signature or
  // rule is claimed. The date is matched by its form only, as it changes with the day of the run.
  const BinaryResult check =
      RunTool({"jq", "-e",
               ".exit_status == 149 and .error == \"The output file fam.yar already exists.\" "
               "and .rules == [] and (has(\"signature\") | not) and (.inputs | length) == 3 "
               "and (.date | test(\"^[0-9]{4}-[0-9]{2}-[0-9]{2}$\"))",
               samples.dir / "run.json"});
  EXPECT_EQ(check.exitCode, 0) << samples.dir.read("run.json") << check.err;
  // A run that ends at its first input still carries its date.
  BinaryOptions in;
  in.directory = samples.dir.path();
  // The first name does not exist, so the run ends with status 2 before it has read any input, and
  // it must still write a dated document.
  const BinaryResult missing =
      RunCorvelan({"/NOCFG", "--yara=gone.yar", "--json=gone.json", "GONE.EXE", "FAMILY1.EXE"}, in);
  EXPECT_NE(missing.out.find("File not found"), std::string::npos) << missing.out;
  const BinaryResult dated =
      RunTool({"jq", "-e", ".exit_status == 2 and (.date | test(\"^[0-9]{4}-[0-9]{2}-[0-9]{2}$\"))",
               samples.dir / "gone.json"});
  EXPECT_EQ(dated.exitCode, 0) << samples.dir.read("gone.json") << dated.err;

  // A JSON file that exists is refused like every output, and kept.
  const BinaryResult again = samples.run({"--yara=new.yar", "--json=run.json"});
  // The refused run above wrote run.json, which is now in the way of this one.
  EXPECT_EQ(again.exitCode, 149);
  EXPECT_NE(again.out.find("The output file run.json already exists."), std::string::npos);
  // The rule file had a free name and still must not appear: one refused output stops all of them.
  EXPECT_FALSE(samples.dir.exists("new.yar"));

  // Not even /OVER puts the report over an input, or over a rule file.
  const std::string input = samples.dir.read("FAMILY1.EXE");
  // A refused run still writes its report, as seen above. Here that report would itself destroy a
  // sample, so the bytes are compared afterwards and not only the message.
  const BinaryResult overInput = samples.run({"/OVER", "--yara=new.yar", "--json=FAMILY1.EXE"});
  EXPECT_EQ(overInput.exitCode, 149);
  EXPECT_NE(overInput.out.find("The output file FAMILY1.EXE is one of the input files."),
            std::string::npos)
      << overInput.out;
  EXPECT_EQ(samples.dir.read("FAMILY1.EXE"), input);
  // Nor a run that ends before the outputs are checked (files of two kinds).
  samples.dir.write("PLAIN.COM", std::string("\xB4\x4C\xCD\x21", 4));
  // A COM file beside an EXE file ends the run early, on a path that does not reach the usual
  // check of the outputs. The report must stay off the input there too.
  const BinaryResult kinds =
      RunCorvelan({"/NOCFG", "/OVER", "--json=FAMILY1.EXE", "PLAIN.COM", "FAMILY1.EXE"}, in);
  EXPECT_EQ(kinds.exitCode, 149);
  EXPECT_EQ(samples.dir.read("FAMILY1.EXE"), input);
  // With /OVER in force an existing file is no obstacle, so only the check for equal names can
  // stop the rule and the report from sharing new.yar.
  const BinaryResult twice = samples.run({"/OVER", "--yara=new.yar", "--json=new.yar"});
  EXPECT_EQ(twice.exitCode, 149);
  EXPECT_NE(twice.out.find("The output file new.yar is named for two outputs."), std::string::npos)
      << twice.out;
  EXPECT_FALSE(samples.dir.exists("new.yar"));
}

// A directory named as an output is refused before the work, /OVER or not:
// nothing can be put in its place.
TEST(RuleRunE2E, ADirectoryAsAnOutputIsRefusedBeforeTheWork) {
  const SampleDir samples;
  // Writing a file below out makes out a directory, and the content gives something to compare
  // after each run.
  samples.dir.write("out/keep", "kept");
  // Covers each kind of output, and --yara both with and without /OVER. Where another output is
  // the directory, the rule gets the free name new.yar, so that a file written too early would
  // show.
  const Words cases[] = {{"--yara=out"},
                         {"/OVER", "--yara=out"},
                         {"/OVER", "--yara=new.yar", "--clamav=out"},
                         {"/OVER", "--yara=new.yar", "--html=out"},
                         {"/OVER", "--yara=new.yar", "--json=out"}};
  for (const Words& options : cases) {
    SCOPED_TRACE(options.front() + " " + options.back());
    const BinaryResult run = samples.run(options);
    EXPECT_EQ(run.exitCode, 149);
    // The complete output must be this one error. Any line about the inputs before it would mean
    // that work had begun.
    EXPECT_EQ(run.out, Fatal("The output file out is a directory.")) << run.out;
    EXPECT_FALSE(samples.dir.exists("new.yar"));
    EXPECT_EQ(samples.dir.read("out/keep"), "kept");
  }
}

// Compares the goodware count in the text with the document, using one file that is known to match
// and one that is not.
TEST(RuleRunE2E, TheJsonCountsTheGoodwareTheTextCounts) {
  ASSERT_TRUE(OnPath("jq")) << "jq (Debian: jq) is needed to read the JSON document";
  const SampleDir samples;
  samples.dir.write("good/COPY.EXE", samples.dir.read("FAMILY1.EXE"));
  samples.dir.write("good/OTHER.BIN", std::string(64, 'x'));
  const BinaryResult result = samples.run({"--yara=fam.yar", "--goodware=good", "--json=run.json"});
  ASSERT_EQ(result.exitCode, 0) << result.out;
  EXPECT_NE(result.out.find("YARA rule matches 1 of 2 goodware files"), std::string::npos)
      << result.out;
  // Only the copy may be listed as a hit, under the name of the rule that was written. The hash of
  // the file and the fingerprint of the set are checked for their form, 64 characters and 32 hex
  // digits, and not for their values.
  const BinaryResult check =
      RunTool({"jq", "-e",
               ".goodware.files == 2 and (.goodware.hits | map(.path | endswith(\"COPY.EXE\"))) "
               "== [true] and .goodware.hits[0].yara == [.rules[0].name] and "
               "(.goodware.hits[0].sha256 | length) == 64 and (.goodware.set | "
               "test(\"^xxh128:[0-9a-f]{32}$\"))",
               samples.dir / "run.json"});
  EXPECT_EQ(check.exitCode, 0) << samples.dir.read("run.json") << check.err;
}

}  // namespace
}  // namespace corvelan::testing
