/*
 * Renders a generated HTML page in headless chromium and compares the DOM that results with the
 * JSON document of the same run. ChromiumArgs gives the common command line, Open adds the page
 * and splits the browser's output into DOM and console log, and ExpectSoundPage saves both and
 * hands them with the JSON to the embedded Python script. The script builds an element tree of its
 * own and prints what departs from the JSON, so silence is the sign of success. The browser has to
 * finish before Python starts, and files in the test's directory carry the data from one to the
 * other.
 */
#include "testlib/page_checks.h"

#include <gtest/gtest.h>

namespace corvelan::testing {

namespace {
// The page as chromium's DOM holds it once loaded, and the console lines it logged.
struct Browser {
  // Kept whole beside the two texts because the caller needs the exit code to tell a browser that
  // failed from a page that is wrong.
  BinaryResult dump;
  // The DOM is chromium's standard output and the log its standard error; mixing the two streams
  // would put log lines into the HTML the script parses.
  std::string dom, log;
};

// Runs chromium once to completion and judges nothing itself: a failed start shows only in
// dump.exitCode, with dom then possibly empty or cut short. The page is loaded from disk without a
// server, so it must work under the file scheme with what it carries itself.
Browser Open(const TempDir& dir, const std::string& page) {
  std::vector<std::string> args = ChromiumArgs(dir);
  // Makes chromium write the document to standard output after loading, as its own scripts have
  // left it. The script relies on that: it looks for the data-ready attribute on body, which has
  // to be "1" at this point.
  args.push_back("--dump-dom");
  args.push_back("file://" + dir / page);
  Browser browser;
  browser.dump = RunTool(args);
  browser.dom = browser.dump.out;
  browser.log = browser.dump.err;
  return browser;
}

// Prints each way the browser's DOM (argv[2]) departs from the run's JSON
// (argv[1]) or from a safe page; the console log is argv[3]. Read with a
// real HTML parser, as a tree of the elements chromium serialised.
constexpr const char* CheckScript = R"(
import json, os, sys
from html.parser import HTMLParser
doc = json.load(open(sys.argv[1], encoding="utf-8"))
dom = open(sys.argv[2], encoding="utf-8").read()
log = open(sys.argv[3], encoding="utf-8", errors="replace").read()
base = os.path.dirname(sys.argv[1])
def fail(*what): print(*what)

VOID = {"meta", "input", "br", "img", "link", "hr", "col", "area", "base", "embed", "source", "track", "wbr"}
class Node:
    def __init__(self, tag, attrs, parent):
        self.tag, self.attrs, self.parent, self.children = tag, dict(attrs), parent, []
    def text(self):
        return "".join(c if isinstance(c, str) else c.text() for c in self.children)
    def walk(self):
        yield self
        for c in self.children:
            if isinstance(c, Node): yield from c.walk()
    def find(self, tag, cls=None):
        return [n for n in self.walk() if n.tag == tag and (cls is None or cls in n.attrs.get("class", "").split())]
    def elements(self):
        return [c for c in self.children if isinstance(c, Node)]
class Tree(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.root = self.at = Node("#document", [], None)
    def handle_starttag(self, tag, attrs):
        node = Node(tag, attrs, self.at)
        self.at.children.append(node)
        if tag not in VOID: self.at = node
    def handle_startendtag(self, tag, attrs):
        self.at.children.append(Node(tag, attrs, self.at))
    def handle_endtag(self, tag):
        node = self.at
        while node is not None and node.tag != tag: node = node.parent
        if node is not None: self.at = node.parent
    def handle_data(self, data):
        self.at.children.append(data)
tree = Tree(); tree.feed(dom); page = tree.root

# The page ran its own script, and nothing was blocked or failed.
body = page.find("body")[0]
if body.attrs.get("data-ready") != "1": fail("the page's script did not run")
if "data-errors" in body.attrs: fail("the page recorded errors:", body.attrs["data-errors"])
for line in log.splitlines():
    if ":CONSOLE" in line: fail("console:", line)
policy = [m for m in page.find("meta") if m.attrs.get("http-equiv") == "Content-Security-Policy"]
if not policy or "default-src 'none'" not in policy[0].attrs["content"] or "unsafe" in policy[0].attrs["content"]:
    fail("no strict Content-Security-Policy:", policy and policy[0].attrs)

# Names are text: no element, no handler came from them.
for node in page.walk():
    if node.tag in ("img", "iframe", "object", "embed"): fail("an element from the inputs:", node.tag, node.attrs)
    for name in node.attrs:
        if name.startswith("on"): fail("a handler attribute:", node.tag, name)
cells = [td.text() for td in page.find("td")]
for i in doc["inputs"]:
    if i["path"] not in cells: fail("the inputs table does not name", i["path"])

# One row per instruction, at the offsets of the JSON, each file's bytes and
# wildcards as the signature's positions hold them.
reasons = {"differs": "d", "relocated": "r", "layout": "l"}
def check_signature(within, sig, inputs, what):
    rows = within.find("tbody", "signature")[0].find("tr", "insn")
    # Inputs that share no signature but in groups have none of all of them.
    if len(rows) != len(sig["instructions"]) or not (rows or "groups" in doc and what == "signature"):
        fail(what, "rows:", len(rows), "instructions:", len(sig["instructions"]))
    for row, ins in zip(rows, sig["instructions"]):
        at, n = ins["offset"], ins["length"]
        if (row.attrs.get("data-offset"), row.attrs.get("data-length")) != (str(at), str(n)):
            fail(what, "row", row.attrs, "is not instruction", ins)
        tds = row.find("td")
        if tds[0].text() != f"+{at:04X}": fail(what, "offset", tds[0].text(), "for", at)
        # A run of bytes the files do not share as one instruction has no texts.
        texts = ins.get("texts", [""] * len(inputs))
        differs = False
        for f, input in enumerate(inputs):
            offset, data, text = tds[1 + 3 * f], tds[2 + 3 * f], tds[3 + 3 * f]
            if offset.text() != f'{input["start"] + sig["front_trim"] + at:08X}':
                fail(what, "file", f, "offset", offset.text(), "at row", at)
            shown = []
            for part in data.children:
                if isinstance(part, str): shown += [(b, None) for b in part.split()]
                else: shown.append((part.text(), part.attrs.get("class")))
            want = [(b, reasons.get(p.get("reason")))
                    for b, p in zip(sig["files"][f]["bytes"].split()[at:at + n], sig["positions"][at:at + n])]
            if shown != want: fail(what, "file", f, "row", at, "bytes", shown, "not", want)
            if text.text() != texts[f]: fail(what, "file", f, "row", at, "text", text.text(), "not", texts[f])
            differs |= texts[f] != texts[0] or any(w == "d" for _, w in want)
        if differs != ("differs" in row.attrs.get("class", "")): fail(what, "row", at, "differs:", differs)
def section(name):
    found = [n for n in page.walk() if n.attrs.get("id") == name]
    if not found: fail("no element", name)
    return found[0] if found else Node("div", [], None)
check_signature(section("signature"), doc["signature"], doc["inputs"], "signature")

# Each group: its files, fixed bytes and rule in its heading, its signature
# as above, each engine's self-test and leave-one-out of its files.
by_path = {i["path"]: i for i in doc["inputs"]}
def check_verdicts(table, files, loo, what):
    for path in files:
        row = [tr for tr in table.find("tr") if tr.find("td") and tr.find("td")[0].text() == path]
        if not row: fail(what, "has no verdict row for", path); continue
        cells = [td.text() for td in row[0].find("td")]
        for v in doc["verdicts"]:
            if v["file"] != path: continue
            where = v.get("offset")
            want = ("matched" + (f" at {where} / {where:04X}h" if where is not None else "")) if v["matched"] else "not matched"
            if want not in cells: fail(what, "no verdict", want, "for", path)
        if loo is not None:
            want = ("missed" if path in loo["missed"] else "matched") + " by the rule made without it"
            if want not in cells: fail(what, "leave-one-out of", path, "is not", want)
for g, group in enumerate(doc.get("groups", []), 1):
    what = f"group {g}"
    div = section(f"group-{g}")
    heading = div.find("h3")[0].text() if div.find("h3") else ""
    want = f"Group {g} of {len(doc['groups'])}"
    if "signature" in group: want += f", {group['signature']['fixed']} fixed bytes"
    if "name" in group: want += f": rule {group['name']}"
    if heading != want: fail(what, "heading", heading, "not", want)
    loo = group.get("leave_one_out")
    if "signature" in group:
        check_signature(div, group["signature"], [by_path[p] for p in group["files"]], what)
        if doc["verdicts"] or loo: check_verdicts(div.find("table", "verdicts")[0], group["files"], loo, what)
    elif [li.text() for li in div.find("li")] != group["files"]:
        fail(what, "lists", [li.text() for li in div.find("li")], "not", group["files"])
    if loo is not None:
        line = f"Leave-one-out within the group: {loo['matched']} of {loo['files']} files are matched by the rule made without them"
        if loo["weak"]: line += ", a weak estimate from fewer than five files"
        if line + "." not in [p.text() for p in div.find("p")]: fail(what, "no line", line)
# Each rule's goodware line, the groups' and that of the rule for all of them.
shown = [li.text() for ul in section("groups").find("ul", "goodware") for li in ul.find("li")] if "groups" in doc else []
for e in [e for e in doc.get("goodware", {}).get("engines", []) if "bound_text" in e] if "groups" in doc else []:
    line = f'{e["engine"]}: {e["matches"]} of {e["files"]} goodware files, false-positive rate up to {e["bound_text"]} at 95 % confidence'
    if line not in shown: fail("no goodware line", line, "for", e["rule"])
if "groups" in doc and [li.text() for li in page.find("ul", "left-out")[0].find("li")] != doc["left_out"]:
    fail("the files left out are not", doc["left_out"])
after = page.find("tbody", "after")
if not after or "hidden" not in after[0].attrs: fail("the bytes after the end are not there, hidden")
toggle = [n for n in page.find("input") if n.attrs.get("id") == "show-after"]
if not toggle or toggle[0].attrs.get("type") != "checkbox": fail("no toggle for the bytes after the end")

# Each rule as written, with a copy button that names it.
buttons = page.find("button", "copy")
if len(buttons) != len(doc["rules"]): fail("copy buttons:", len(buttons), "rules:", len(doc["rules"]))
for button, rule in zip(buttons, doc["rules"]):
    target = [n for n in page.walk() if n.attrs.get("id") == button.attrs.get("data-copy")]
    written = open(os.path.join(base, rule["path"]), encoding="utf-8").read()
    if not target or target[0].tag != "pre" or target[0].text() != rule["text"] or rule["text"] != written:
        fail("the copy button of", rule["path"], "names no pre that holds the rule")

# The verdicts, and the chart's four bars.
table = section("verdict").find("table", "verdicts")
if doc["verdicts"] and not table: fail("no table of verdicts")
if table: check_verdicts(table[0], [v["file"] for v in doc["verdicts"]], doc.get("leave_one_out"), "verdict")
for tree in doc.get("scans", {}).get("trees", []):
    item = [li for li in page.find("ul", "trees")[0].elements() if li.find("code")[0].text() == tree["path"]]
    listed = [li.text() for li in item[0].find("li") if li is not item[0]] if item else None
    if listed != tree["matched"]: fail("the --scan path", tree["path"], "lists", listed)
bars = [r.attrs.get("class") for r in page.find("rect")]
if bars != ["f", "d", "r", "l"]: fail("chart bars:", bars)
)";

}  // namespace

// The program's name comes first and no page is given, so a caller can append its own switches and
// then the URL, as Open does. The same `dir` gives the same profile directory, so browsers meant
// to run at the same time need different directories.
std::vector<std::string> ChromiumArgs(const TempDir& dir) {
  // Chromium refuses to run as root with its sandbox on, which is the usual case in a container,
  // hence --no-sandbox. --enable-logging=stderr is what the console check rests on: it sends the
  // page's console messages to standard error, where the script searches for lines with
  // ":CONSOLE". Without it that check would pass with nothing to look at.
  return {Chromium,
          "--headless",
          "--no-sandbox",
          "--disable-gpu",
          "--hide-scrollbars",
          "--user-data-dir=" + dir / "chromium-profile",
          "--enable-logging=stderr",
          "--v=0"};
}

// `page` and `json` are names relative to `dir`. The script resolves the path of each rule in the
// JSON against the JSON file's own directory, so the rule files must still lie where the run wrote
// them, unchanged: their text is compared with both the JSON and the page. A failed ASSERT returns
// from this function alone, so the calling test goes on unless it checks for fatal failures.
void ExpectSoundPage(const TempDir& dir, const std::string& page, const std::string& json) {
  // Both tools are looked up before anything is started, and a missing one fails the test instead
  // of skipping it.
  ASSERT_TRUE(OnPath(Chromium)) << "chromium is needed to open the page (make deps installs it)";
  ASSERT_TRUE(OnPath("python3")) << "python3 is needed to read the page";
  const Browser browser = Open(dir, page);
  // Stops here when chromium failed, since an empty or partial DOM would only bring up a string of
  // misleading differences. The log is shown because it holds the browser's own reason.
  ASSERT_EQ(browser.dump.exitCode, 0) << browser.log;
  // The script gets paths, not the texts: Linux limits a single argument to 128 KiB, which the DOM
  // of a page with many rows can exceed. The files dom.html and console.log belong to this check,
  // so `page` and `json` must not use those names.
  dir.write("dom.html", browser.dom);
  dir.write("console.log", browser.log);
  // The arguments after the script become argv[1] to argv[3], in the order JSON, DOM, log. Offsets
  // are worked out anew from the JSON: an instruction at 18 in a signature with front_trim 2, in a
  // file whose start is 256, must show +0012 in the first cell and 00000114 as the file's offset,
  // as 256 + 2 + 18 = 276. Each file takes three cells after the first, so the second file's
  // offset, bytes and text are cells 4, 5 and 6.
  const BinaryResult check =
      RunTool({"python3", "-c", CheckScript, dir / json, dir / "dom.html", dir / "console.log"});
  // A difference does not change the exit code, as the script's fail() only prints and goes on. A
  // nonzero code means that Python itself stopped, for example with an IndexError when the
  // signature table is absent and the script takes the first of no elements; the traceback is then
  // in err.
  EXPECT_EQ(check.exitCode, 0) << check.err;
  // This is the real verdict on the page: any printed line is a departure, and several can be
  // reported by one run. It is an EXPECT like the one before it, so when the script breaks off,
  // the differences printed up to then are shown as well as the traceback.
  EXPECT_EQ(check.out, "");
}

}  // namespace corvelan::testing
