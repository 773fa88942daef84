#!/usr/bin/env bash
# The engines inside a rule run, timed against their own command-line tools
# on the same rules and files: a run over five small PE files (Wine's 64-bit
# programs) with the YARA and the ClamAV self-test, against `yara` and
# `clamscan --no-summary -d` on the rules that run wrote; what leave-one-out
# adds on ten files; and the peak memory of each (/usr/bin/time). Beside them
# runs bench/engines_floor.c, the two engines' own work on those rules and
# files in one process with nothing of ours: what a run costs beyond it is
# ours. Each figure is the median of BENCH_RUNS runs (default 15), the
# commands in turn.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BENCH_BUILD:-build-release}
runs=${BENCH_RUNS:-15}
work=$(mktemp -d /tmp/corvelan-engines-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVELAN_TESTS=OFF >/dev/null
cmake --build "$build" >/dev/null
corvelan=$(cd "$build" && pwd)/corvelan
for tool in yara clamscan /usr/bin/time cc pkg-config; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed"; exit 1; }
done
wine=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows
[ -d "$wine" ] || { echo "Wine's 64-bit programs are not installed (Debian package wine64)"; exit 1; }
# shellcheck disable=SC2046 # pkg-config's flags are words of their own
cc -O2 -o "$work/floor" bench/engines_floor.c $(pkg-config --cflags --libs libclamav yara)
mkdir "$work/five" "$work/ten"
for name in secedit lodctr unlodctr mshta control winver write expand icinfo hostname; do
  cp "$wine/$name.exe" "$work/ten/"
done
cp "$work"/ten/{secedit,lodctr,unlodctr,mshta,control}.exe "$work/five/"

CORVELAN_CONSOLE=host python3 - "$corvelan" "$work" "$runs" <<'PY'
import os, statistics, subprocess, sys, time

corvelan, work, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
floor = os.path.join(work, "floor")
os.chdir(work)
names = ["secedit", "lodctr", "unlodctr", "mshta", "control",
         "winver", "write", "expand", "icinfo", "hostname"]
# yara scans one file or folder a run: each set of files is a folder of its
# own, scanned by one thread as the self-test scans.
five = ["five/" + n + ".exe" for n in names[:5]]
ten = ["ten/" + n + ".exe" for n in names]
rule_run = [corvelan, "/NOHEAD", "/NOCFG", "/OVER", "/NAMEbench.inc"]

def run(command):
    """Wall and CPU (user + system) seconds of one run of the command."""
    start = time.perf_counter()
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, _, usage = os.wait4(child.pid, 0)
    return time.perf_counter() - start, usage.ru_utime + usage.ru_stime

def medians(commands):
    """The median wall and CPU time of each command, the commands run in turn:
    the CPU time moves less with the load of a shared machine."""
    times = {name: [] for name in commands}
    for command in commands.values():
        run(command)  # warm-up
    for _ in range(runs):
        for name, command in commands.items():
            times[name].append(run(command))
    return {name: (statistics.median(w for w, _ in t), statistics.median(c for _, c in t))
            for name, t in times.items()}

def peak_mib(command):
    out = subprocess.run(["/usr/bin/time", "-f", "%M"] + command, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True, check=False)
    return int(out.stderr.strip().splitlines()[-1]) / 1024

both = rule_run + ["--yara=five.yar", "--clamav=five.ndb", "--"] + five
subprocess.run(both, stdout=subprocess.DEVNULL, check=True)
yara = ["yara", "-p", "1", "five.yar", "five"]
clamscan = ["clamscan", "--no-summary", "-d", "five.ndb", "five"]
matched = subprocess.run(yara, capture_output=True, text=True).stdout.splitlines()
found = [l for l in subprocess.run(clamscan, capture_output=True, text=True).stdout.splitlines()
         if l.endswith("FOUND")]
if len(matched) != 5 or len(found) != 5:
    sys.exit("yara matched %d and clamscan found %d of the 5 files" % (len(matched), len(found)))

engines = [floor, "five.yar", "five.ndb"] + five
subprocess.run(engines, check=True)

print("load average %.1f %.1f %.1f" % os.getloadavg())
t = medians({"corvelan": both, "yara": yara, "clamscan": clamscan, "floor": engines})
for i, what in ((0, "wall"), (1, "CPU")):
    tools = t["yara"][i] + t["clamscan"][i]
    print("%-44s corvelan %6.1f ms   (goal <= 20 ms)" %
          ("five PE files, both self-tests, " + what, t["corvelan"][i] * 1e3))
    print("%-44s yara %5.1f ms + clamscan %5.1f ms = %5.1f ms   ratio %4.2f   (goal <= 1.5)" %
          ("  the engines' own tools, " + what, t["yara"][i] * 1e3, t["clamscan"][i] * 1e3,
           tools * 1e3, t["corvelan"][i] / tools))
    print("%-44s %6.1f ms   corvelan beyond it %+5.1f ms" %
          ("  the engines alone in one process, " + what, t["floor"][i] * 1e3,
           (t["corvelan"][i] - t["floor"][i]) * 1e3))

# Leave-one-out runs where a YARA rule is written from three files or more;
# a PEiD rule has neither it nor a self-test. What ten files add over two
# with --yara, less what they add with --peid, is leave-one-out and the YARA
# self-test of eight more files: an upper bound on leave-one-out's cost.
l = medians({
    "yara10": rule_run + ["--yara=ten.yar", "--"] + ten,
    "peid10": rule_run + ["--peid=ten.txt", "--"] + ten,
    "yara2": rule_run + ["--yara=two.yar", "--"] + ten[:2],
    "peid2": rule_run + ["--peid=two.txt", "--"] + ten[:2],
})
for i, what in ((0, "wall"), (1, "CPU")):
    added = (l["yara10"][i] - l["yara2"][i]) - (l["peid10"][i] - l["peid2"][i])
    print("%-44s at most %5.1f ms   (goal <= 10 ms)" % ("leave-one-out on ten PE files, " + what,
                                                        added * 1e3))

ours, theirs = peak_mib(both), peak_mib(yara) + peak_mib(clamscan)
print("%-44s corvelan %5.1f MiB   yara + clamscan %5.1f MiB   (goal <= %.1f MiB)" %
      ("peak memory", ours, theirs, theirs + 2))
print("%-44s %5.1f MiB" % ("  the engines alone in one process", peak_mib(engines)))
print("load average %.1f %.1f %.1f" % os.getloadavg())
PY
