#!/usr/bin/env python3
"""What reading the rule as instructions adds to a rule run of ten small files.

Two sets of ten inputs: members of the bundled DOS sample family (16-bit
code, each with a byte of its own at the end) and the ten smallest of Wine's
64-bit programs when Debian's wine64 is installed. Each set is run with
--yara as a user would (the rule, its self-test and the ten leave-one-out
rules) by default and with --byte-wildcards, the same run without the
decoder; the runs alternate (A B, then B A, so that a drift of the machine
falls on both), and each one's wall and CPU time (user + system) is taken.
Printed: the median of each and the median of the differences pair by pair,
with the load average before and after. Under valgrind (callgrind) each run's
instructions too, which the load does not move: the whole process, and what
the signature builder executes inside it (BuildFamilySignature, inclusive).

Usage: bench/decoder_cost.py [CORVELAN] [PAIRS]   (default build-release/corvelan, 101)
"""
import glob
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

CORVELAN = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build-release/corvelan")
PAIRS = int(sys.argv[2]) if len(sys.argv) > 2 else 101
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WINE = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"
ENV = dict(os.environ, CORVELAN_CONSOLE="host")


def dos_set(work):
    """Ten members of the sample family, each with a byte of its own."""
    paths = []
    for i in range(10):
        with open(os.path.join(ROOT, "samples", "FAMILY%d.EXE" % (i % 3 + 1)), "rb") as f:
            data = f.read()
        path = os.path.join(work, "M%d.EXE" % i)
        with open(path, "wb") as f:
            f.write(data + bytes([0x11 * i]))
        paths.append(path)
    return paths


def wine_set():
    """The ten smallest of Wine's 64-bit programs, or none."""
    programs = sorted(glob.glob(WINE + "/*.exe"), key=os.path.getsize)
    return programs[:10] if len(programs) >= 10 else []


def command(files, work, decoded):
    args = [CORVELAN, "/NOHEAD", "/NOCFG", "/OVER", "/NAME" + os.path.join(work, "ten.inc"),
            "--yara=" + os.path.join(work, "ten.yar")]
    if not decoded:
        args.append("--byte-wildcards")
    return args + ["--"] + files


def timed(args):
    """Wall and CPU seconds of one run."""
    start = time.perf_counter()
    child = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=ENV)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("%s ended with %d" % (" ".join(args), os.waitstatus_to_exitcode(status)))
    return wall, usage.ru_utime + usage.ru_stime


def instructions(args, work):
    """Instructions of the whole run and inside BuildFamilySignature, under callgrind."""
    out = os.path.join(work, "callgrind.out")
    subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out] + args,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=ENV, check=True)
    report = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--threshold=100", out],
                            capture_output=True, text=True, check=True).stdout
    total = builder = 0
    for line in report.splitlines():
        number = re.match(r"^\s*([\d,]+)", line)
        if not number:
            continue
        value = int(number.group(1).replace(",", ""))
        if "PROGRAM TOTALS" in line:
            total = value
        elif "BuildFamilySignature" in line and builder == 0:
            builder = value
    return total, builder


def measure(name, files, work):
    print("%s: %d pairs, load average %.1f before" % (name, PAIRS, os.getloadavg()[0]))
    decoded, byte_level = command(files, work, True), command(files, work, False)
    for args in (decoded, byte_level):
        timed(args)  # warm-up: the files and the program in the page cache
    walls = {True: [], False: []}
    cpus = {True: [], False: []}
    for pair in range(PAIRS):
        order = (True, False) if pair % 2 == 0 else (False, True)
        for which in order:
            wall, cpu = timed(decoded if which else byte_level)
            walls[which].append(wall)
            cpus[which].append(cpu)
    ms = 1000.0
    for label, figures in (("wall", walls), ("cpu", cpus)):
        added = [a - b for a, b in zip(figures[True], figures[False])]
        print("  %-4s  decoded %7.2f ms   --byte-wildcards %7.2f ms   added, median of pairs "
              "%+6.2f ms   (goal <= 2 ms)" % (label, statistics.median(figures[True]) * ms,
                                               statistics.median(figures[False]) * ms,
                                               statistics.median(added) * ms))
    print("  load average %.1f after" % os.getloadavg()[0])
    if shutil.which("valgrind") and shutil.which("callgrind_annotate"):
        (total_a, builder_a), (total_b, builder_b) = (instructions(decoded, work),
                                                      instructions(byte_level, work))
        print("  instructions: whole run %.2f M against %.2f M (%+.2f M); signatures built "
              "%.2f M against %.2f M (%+.2f M)" % (total_a / 1e6, total_b / 1e6,
                                                   (total_a - total_b) / 1e6, builder_a / 1e6,
                                                   builder_b / 1e6, (builder_a - builder_b) / 1e6))
    else:
        print("  instructions: valgrind is not installed (Debian package valgrind)")


def main():
    if not os.path.exists(CORVELAN):
        sys.exit("no corvelan at " + CORVELAN)
    with tempfile.TemporaryDirectory(prefix="corvelan-decoder-") as work:
        measure("ten small DOS EXE files (16-bit code)", dos_set(work), work)
        wine = wine_set()
        if wine:
            measure("Wine's ten smallest 64-bit programs", wine, work)
        else:
            print("Wine's 64-bit programs: not installed (Debian package wine64)")


if __name__ == "__main__":
    main()
