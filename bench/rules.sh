#!/usr/bin/env bash
# The scanner rules' checks, timed. Leave-one-out: a run over ten small files
# with --yara (rule, self-test and the ten rules made without one file each)
# against the same run without rules. --scan and --goodware (YARA alone)
# against yara -r -p N on one generated tree with one rule: the rule
# Corvelan writes for the bundled sample family, scanned by both side by
# side. The tree holds Wine's 64-bit DLLs (real PE files, hard-linked three
# times over when the package is installed) and a few thousand generated
# files, some of which carry the family's start-up code. --search: the ten
# small files with the generated files as goodware.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BENCH_BUILD:-build-release}
work=${BENCH_DIR:-$(mktemp -d /tmp/corvelan-scan-bench-XXXXXX)}
generated=${BENCH_FILES:-5000}
threads=$(nproc)
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVELAN_TESTS=OFF >/dev/null
cmake --build "$build" >/dev/null
corvelan=$PWD/$build/corvelan
command -v yara >/dev/null || { echo "yara is not installed (Debian package yara)"; exit 1; }

tree="$work/tree"
mkdir -p "$tree"
wine=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows
if [ -d "$wine" ]; then
  for copy in 1 2 3; do
    mkdir -p "$tree/wine$copy"
    cp -l "$wine"/*.dll "$tree/wine$copy/" 2>/dev/null || cp "$wine"/*.dll "$tree/wine$copy/"
  done
fi
python3 - "$tree" "$generated" samples/FAMILY1.EXE <<'PY'
import os, random, sys
tree, count, sample = sys.argv[1], int(sys.argv[2]), sys.argv[3]
family = open(sample, "rb").read()
random.seed(1)
for i in range(count):
    folder = os.path.join(tree, "gen", "%02d" % (i % 50))
    os.makedirs(folder, exist_ok=True)
    data = bytearray(random.randbytes(random.randint(1 << 10, 64 << 10)))
    if i % 10 == 0:
        data = family + data  # a family member with something appended
    with open(os.path.join(folder, "f%05d.bin" % i), "wb") as f:
        f.write(data)
PY
files=$(find "$tree" -type f | wc -l)
mib=$(du -sm --apparent-size "$tree" | cut -f1)
cat $(find "$tree" -type f) >/dev/null  # warm the page cache

cd "$work"
export CORVELAN_CONSOLE=host
args="/NOHEAD /NOCFG /OVER /NAME$work/family.inc --yara=$work/family.yar"
samples="$OLDPWD/samples/FAMILY*.EXE"
# shellcheck disable=SC2086
"$corvelan" $args -- $samples >/dev/null

# The best of $2 runs (3 when not given) of the command $1, in seconds.
best_of() {
  local best="" t start end
  for _ in $(seq "${2:-3}"); do
    start=$(date +%s.%N)
    bash -c "$1" >"$work/scan.out"
    end=$(date +%s.%N)
    t=$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')
    if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
  done
  printf '%.3f' "$best"
}

# Ten small members of the sample family, each with a byte of its own at the end.
mkdir -p "$work/ten"
for i in 0 1 2 3 4 5 6 7 8 9; do
  { cat "$OLDPWD/samples/FAMILY$((i % 3 + 1)).EXE"; printf "\\x$i$i"; } >"$work/ten/M$i.EXE"
done
plain=$(best_of "$corvelan /NOHEAD /NOCFG /OVER /NAME$work/ten.inc -- $work/ten/M?.EXE")
rules=$(best_of "$corvelan /NOHEAD /NOCFG /OVER /NAME$work/ten.inc --yara=$work/ten.yar -- $work/ten/M?.EXE")
grep "leave-one-out" "$work/scan.out"
printf '%-44s with rules %7.3f s   without %7.3f s   added %5.3f s\n' \
  "ten small files, leave-one-out included" "$rules" "$plain" \
  "$(awk -v a="$rules" -v b="$plain" 'BEGIN { print a - b }')"

# What reading the rule as instructions adds to the rule run of ten small
# files: the same runs with --byte-wildcards, pair by pair (bench/decoder_cost.py).
python3 "$OLDPWD/bench/decoder_cost.py" "$corvelan" "${BENCH_PAIRS:-101}"

# The search for groups of inputs that share no signature (bench/group_search.py).
python3 "$OLDPWD/bench/group_search.py" "$corvelan" "" "${BENCH_GROUP_RUNS:-7}"

ours=$(best_of "$corvelan $args --scan=$tree -- $samples")
our_count=$(grep -c "^$tree/" "$work/scan.out" || true)
theirs=$(best_of "yara -r -p $threads $work/family.yar $tree")
their_count=$(wc -l <"$work/scan.out")
ratio=$(awk -v a="$ours" -v b="$theirs" 'BEGIN { print a / b }')
printf '%-44s corvelan %7.3f s   %-14s %7.3f s   ratio %5.2f   (goal <= 1.1)\n' \
  "--scan of $files files, $mib MiB" "$ours" "yara -r -p $threads" "$theirs" "$ratio"
printf '%-44s corvelan %d   yara %d\n' "matching files" "$our_count" "$their_count"
[ "$our_count" -eq "$their_count" ]

ours=$(best_of "$corvelan $args --goodware=$tree -- $samples")
our_count=$(sed -n 's/.*YARA rule matches \([0-9,]*\) of .* goodware files.*/\1/p' "$work/scan.out" | tr -d ,)
ratio=$(awk -v a="$ours" -v b="$theirs" 'BEGIN { print a / b }')
printf '%-44s corvelan %7.3f s   %-14s %7.3f s   ratio %5.2f   (goal <= 1.2)\n' \
  "--goodware of $files files, $mib MiB" "$ours" "yara -r -p $threads" "$theirs" "$ratio"
printf '%-44s corvelan %d   yara %d\n' "matching goodware files" "$our_count" "$their_count"
[ "$our_count" -eq "$their_count" ]

# The same two commands in turn (A B, then B A), $BENCH_GOODWARE_PAIRS pairs:
# the median of the ratios pair by pair, wall and CPU (user + system), which a
# shared machine's load moves less than the best of a few unpaired runs.
python3 - "${BENCH_GOODWARE_PAIRS:-9}" "$corvelan $args --goodware=$tree -- $samples" \
  "yara -r -p $threads $work/family.yar $tree" <<'PY'
import os, resource, statistics, subprocess, sys, time
pairs, ours, theirs = int(sys.argv[1]), sys.argv[2], sys.argv[3]
def run(command):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(command, shell=True, stdout=subprocess.DEVNULL, check=True)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime
loads = [os.getloadavg()[0]]
wall, cpu = [], []
for i in range(pairs):
    if i % 2 == 0:
        a = run(ours)
        b = run(theirs)
    else:
        b = run(theirs)
        a = run(ours)
    wall.append(a[0] / b[0])
    cpu.append(a[1] / b[1])
    loads.append(os.getloadavg()[0])
print("%-44s wall %5.2f   cpu %5.2f   (goal <= 1.2; load %.0f to %.0f)" % (
    "--goodware / yara, median of %d pairs" % pairs, statistics.median(wall),
    statistics.median(cpu), min(loads), max(loads)))
PY

# --search: the ten small files against the generated files (5,000 small
# files, a tenth of them with the family's start-up code), on 4 cores.
small="$tree/gen"
small_count=$(find "$small" -type f | wc -l)
search=$(best_of "taskset -c 0-3 $corvelan /NOHEAD /NOCFG /OVER /NAME$work/ten.inc --yara=$work/search.yar --goodware=$small --search -- $work/ten/M?.EXE")
grep -- "--search:" "$work/scan.out" | head -3
printf '%-44s corvelan %7.3f s   (goal <= 3 s)\n' "--search, ten files, $small_count goodware, 4 cores" "$search"
