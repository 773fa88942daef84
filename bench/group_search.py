#!/usr/bin/env python3
"""The search for groups, timed: a rule run over inputs that share no signature.

Three sets: ten random files of 64 KiB compared over /PASLEN65000 (read as
16-bit code, they part and meet again every few bytes, and every pair shares
a strong signature: the costliest case), the same as COM files (whose
register loads are followed too), a real family of two toolchains: four
x86-64 and four i686 mingw builds of one program and two programs with entry
code of their own (Debian packages gcc-mingw-w64-x86-64 and
gcc-mingw-w64-i686), and, when Debian's wine64 is installed, three of those
x86-64 builds, the x86-64 program with its own entry and Wine's four
smallest 64-bit programs over /PASLEN65000. Each set is run with --yara as a user would, once
naming the groups and once with --groups writing their rules; the median of
the wall and CPU time (user + system) of RUNS runs, with the load average
before and after.

Given a second binary (BEFORE, such as a build of an older commit), each run
alternates the two and the outputs of both (the console, which names the
groups with their fixed bytes, and the YARA file, which holds their rules)
must be byte for byte the same: the faster search finds what the slower one
did.

Usage: bench/group_search.py [CORVELAN] [BEFORE] [RUNS]   (default build-release/corvelan, none, 7)
"""
import glob
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

CORVELAN = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build-release/corvelan")
BEFORE = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 and sys.argv[2] else None
RUNS = int(sys.argv[3]) if len(sys.argv) > 3 else 7
ENV = dict(os.environ, CORVELAN_CONSOLE="host")
WINE = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"

PROGRAM = r"""#include <stdio.h>
int main(int argc, char **argv) { printf("%s %d\n", MSG, argc * K); return argc & 3; }
"""
# Its own entry, no C runtime: a start no toolchain's stub shares.
ODD = r"""#include <windows.h>
void __stdcall start(void) { ExitProcess(GetTickCount() & 7); }
"""


def random_set(work, suffix):
    rnd = random.Random(7)
    paths = []
    for i in range(10):
        path = os.path.join(work, "R%d%s" % (i, suffix))
        with open(path, "wb") as f:
            f.write(rnd.randbytes(64 << 10))
        paths.append(path)
    return paths


def mingw_set(work):
    for compiler in ("x86_64-w64-mingw32-gcc", "i686-w64-mingw32-gcc"):
        if shutil.which(compiler) is None:
            sys.exit(compiler + " is not installed")
    for name, text in (("program.c", PROGRAM), ("odd.c", ODD)):
        with open(os.path.join(work, name), "w") as f:
            f.write(text)

    def build(compiler, flags, source, exe):
        subprocess.run([compiler] + flags + [os.path.join(work, source), "-o", exe], check=True)
        return exe

    paths = []
    for i in range(1, 5):
        for compiler, prefix in (("x86_64-w64-mingw32-gcc", "a"), ("i686-w64-mingw32-gcc", "b")):
            exe = os.path.join(work, "%s%d.exe" % (prefix, i))
            paths.append(build(compiler, ["-O1", "-DK=%d" % i, '-DMSG="%s%d"' % (prefix, i)],
                               "program.c", exe))
    paths.insert(3, build("i686-w64-mingw32-gcc", ["-O1", "-nostartfiles", "-e", "_start@0"],
                          "odd.c", os.path.join(work, "odd.exe")))
    paths.append(build("x86_64-w64-mingw32-gcc", ["-O1", "-nostartfiles", "-e", "start"],
                       "odd.c", os.path.join(work, "odd64.exe")))
    return paths


def wine_set(mingw):
    """Three x86-64 builds, the odd x86-64 one and Wine's four smallest programs, or none."""
    programs = sorted(glob.glob(WINE + "/*.exe"), key=os.path.getsize)
    if len(programs) < 4:
        return []
    ours = [p for p in mingw if os.path.basename(p) in ("a1.exe", "a2.exe", "a3.exe", "odd64.exe")]
    return ours + programs[:4]


def run(binary, work, options, files):
    """The run's outputs and its wall and CPU seconds."""
    outputs = [os.path.join(work, "g.yar")]
    for path in outputs:
        if os.path.exists(path):
            os.remove(path)
    args = [binary, "/NOHEAD", "/NOCFG", "/OVER", "/NAME" + os.path.join(work, "g.inc"),
            "--yara=" + outputs[0]] + options + ["--"] + files
    before = os.times()
    start = time.perf_counter()
    done = subprocess.run(args, env=ENV, capture_output=True)
    wall = time.perf_counter() - start
    after = os.times()
    cpu = after.children_user - before.children_user + after.children_system - before.children_system
    texts = [done.returncode, done.stdout]
    for path in outputs:
        texts.append(open(path, "rb").read() if os.path.exists(path) else None)
    return texts, wall, cpu


def load():
    return "%.1f" % os.getloadavg()[0]


def main():
    work = tempfile.mkdtemp(prefix="corvelan-groups-bench-")
    try:
        mingw = mingw_set(work)
        sets = [("ten random 64 KiB files, /PASLEN65000", random_set(work, ".BIN"), ["/PASLEN65000"]),
                ("ten random 64 KiB COM files, /PASLEN65000", random_set(work, ".COM"),
                 ["/PASLEN65000"]),
                ("two mingw toolchains, 8 + 2 odd programs", mingw, [])]
        wine = wine_set(mingw)
        if wine:
            sets.append(("mingw x86-64 3 + odd + Wine 4, /PASLEN65000", wine, ["/PASLEN65000"]))
        binaries = [("after", CORVELAN)] + ([("before", BEFORE)] if BEFORE else [])
        print("median of %d runs, wall / cpu seconds (load %s)" % (RUNS, load()))
        for what, files, options in sets:
            for extra in ([], ["--groups"]):
                times = {name: ([], []) for name, _ in binaries}
                for i in range(RUNS + 1):
                    outputs = {}
                    order = binaries if i % 2 == 0 else binaries[::-1]
                    for name, binary in order:
                        outputs[name], wall, cpu = run(binary, work, options + extra, files)
                        if i > 0:  # the first is a warm-up
                            times[name][0].append(wall)
                            times[name][1].append(cpu)
                    if BEFORE and outputs["after"] != outputs["before"]:
                        sys.exit("%s %s: the two binaries' outputs differ" % (what, " ".join(extra)))
                    if b"group(s)" not in outputs["after"][1]:
                        sys.exit("%s: the run names no groups" % what)
                line = "%-44s %-9s" % (what, " ".join(extra))
                for name, _ in binaries:
                    walls, cpus = times[name]
                    line += "  %s %6.3f / %6.3f" % (name, statistics.median(walls),
                                                   statistics.median(cpus))
                print(line)
        print("load %s%s" % (load(), ", outputs of both the same" if BEFORE else ""))
    finally:
        shutil.rmtree(work)


main()
