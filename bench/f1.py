#!/usr/bin/env python3
"""How well the rules tell a family apart: F1 of Corvelan's default YARA rule
against the plain baseline ("the entry's first 16 bytes, ?? where the samples
differ") over families of real PE files from Debian packages.

For each family and each sample count, a number of random draws: the rule is
made from the drawn samples and scanned with yara over every PE file of the
corpus. Positives are the family's other members; everything else in the
corpus is negative, the programs of the same toolchain (Wine's and mingw's
own) included. Prints, per family and sample count, the mean F1, recall and
false positives of both rules, and how many draws wrote no rule at all.

Usage: bench/f1.py [CORVELAN] [DRAWS]   (default build-release/corvelan, 20)
"""
import glob
import os
import random
import re
import statistics
import subprocess
import sys
import tempfile

CORVELAN = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build-release/corvelan")
DRAWS = int(sys.argv[2]) if len(sys.argv) > 2 else 20
COUNTS = (3, 5, 10)
WINE = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"


def pe_files(paths):
    """The paths that hold a PE header."""
    found = []
    for path in sorted(set(paths)):
        try:
            with open(path, "rb") as f:
                head = f.read(0x40)
                if len(head) < 0x40 or head[:2] != b"MZ":
                    continue
                f.seek(int.from_bytes(head[0x3C:0x40], "little"))
                if f.read(4) == b"PE\0\0":
                    found.append(os.path.realpath(path))
        except OSError:
            pass
    return sorted(set(found))


FAMILIES = {
    "wine-programs": pe_files(glob.glob(WINE + "/*.exe")),
    "wine-dlls": pe_files(glob.glob(WINE + "/*.dll")),
    "wine-drivers": pe_files(glob.glob(WINE + "/*.sys") + glob.glob(WINE + "/*.drv")),
    "mingw64-runtime": pe_files(glob.glob("/usr/lib/gcc/x86_64-w64-mingw32/*/*.dll")
                                + glob.glob("/usr/x86_64-w64-mingw32/lib/*.dll")),
    "mingw32-runtime": pe_files(glob.glob("/usr/lib/gcc/i686-w64-mingw32/*/*.dll")
                                + glob.glob("/usr/i686-w64-mingw32/lib/*.dll")),
}
CORPUS = pe_files(sum(FAMILIES.values(), []) + glob.glob(WINE + "/*"))


def run(args, cwd):
    return subprocess.run(args, cwd=cwd, capture_output=True, text=True,
                          env=dict(os.environ, CORVELAN_CONSOLE="host"))


def corvelan_rule(samples, work):
    """Corvelan's default YARA rule from the samples, or None."""
    path = os.path.join(work, "ours.yar")
    if os.path.exists(path):
        os.remove(path)
    run([CORVELAN, "/NOCFG", "/NOPAS", "/NODIS", "/OVER", "--rule-name=ours",
         "--yara=" + path, "--"] + samples, work)
    return open(path).read() if os.path.exists(path) else None


def baseline_rule(samples, work):
    """The entry's first 16 bytes, ?? where the samples differ, as a YARA rule."""
    path = os.path.join(work, "base.peid")
    if os.path.exists(path):
        os.remove(path)
    # /PASLEN needs the Pascal file: it goes to the scratch directory.
    run([CORVELAN, "/NOCFG", "/NAME" + os.path.join(work, "base.inc"), "/NODIS", "/OVER",
         "/PASLEN16", "--byte-wildcards",
         "--rule-name=base", "--peid=" + path, "--"] + samples, work)
    if not os.path.exists(path):
        return None
    signature = re.search(r"signature = (.*)", open(path).read()).group(1).strip()
    return ('import "pe"\nrule base\n{\n    strings:\n        $sig = { %s }\n'
            '    condition:\n        $sig at pe.entry_point\n}\n' % signature)


def matches(rule, name, listing, work):
    path = os.path.join(work, name + ".yar")
    with open(path, "w") as f:
        f.write(rule)
    out = run(["yara", "--scan-list", path, listing], work).stdout
    return {line.split(" ", 1)[1] for line in out.splitlines() if line.startswith(name + " ")}


def score(hits, family, samples):
    positives = set(family) - set(samples)
    true = len(hits & positives)
    false = len(hits - set(family))
    recall = true / len(positives) if positives else 0.0
    precision = true / (true + false) if true + false else 0.0
    f1 = 2 * precision * recall / (precision + recall) if precision + recall else 0.0
    return f1, recall, false


def main():
    random.seed(19)
    with tempfile.TemporaryDirectory() as work:
        listing = os.path.join(work, "corpus.txt")
        with open(listing, "w") as f:
            f.write("\n".join(CORPUS) + "\n")
        print("corpus: %d PE files; %d draws per family and sample count" % (len(CORPUS), DRAWS))
        print("%-16s %3s  %-28s  %-28s  %s" % ("family", "n", "corvelan F1 / recall / FP",
                                                "baseline F1 / recall / FP", "no rule"))
        for name, family in FAMILIES.items():
            for count in COUNTS:
                if len(family) <= count:
                    continue
                ours, base, missing = [], [], 0
                for _ in range(DRAWS):
                    samples = random.sample(family, count)
                    for rule_of, scores, rule_name in ((corvelan_rule, ours, "ours"),
                                                        (baseline_rule, base, "base")):
                        rule = rule_of(samples, work)
                        if rule is None:
                            missing += rule_name == "ours"
                            scores.append((0.0, 0.0, 0))
                            continue
                        scores.append(score(matches(rule, rule_name, listing, work), family,
                                            samples))

                def mean(scores, i):
                    return statistics.mean(s[i] for s in scores)

                print("%-16s %3d  %5.3f / %5.3f / %7.1f      %5.3f / %5.3f / %7.1f      %d" %
                      (name, count, mean(ours, 0), mean(ours, 1), mean(ours, 2),
                       mean(base, 0), mean(base, 1), mean(base, 2), missing))


main()
