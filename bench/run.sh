#!/usr/bin/env bash
# Measures the comparison walk and the listing of a Release build against
# what the machine does with plain tools on the same data, side by side.
# Data and outputs live in a scratch directory under /tmp (BENCH_DIR to move
# it), removed at the end; the Release build stays in build-release.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BENCH_BUILD:-build-release}
work=${BENCH_DIR:-$(mktemp -d /tmp/corvelan-bench-XXXXXX)}
mib=${BENCH_MIB:-64}
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVELAN_TESTS=OFF >/dev/null
cmake --build "$build" >/dev/null
corvelan=$PWD/$build/corvelan

echo "Making test data: ${mib} MiB files in $work"
python3 - "$work" "$mib" <<'PY'
import os, sys
work, mib = sys.argv[1], int(sys.argv[2])
data = os.urandom(mib << 20)
with open(os.path.join(work, "a.bin"), "wb") as f:
    f.write(data)
# Every byte one higher: the two files differ at every position.
with open(os.path.join(work, "b.bin"), "wb") as f:
    f.write(data.translate(bytes((i + 1) & 255 for i in range(256))))
PY
for i in 0 1 2 3 4 5 6 7 8 9; do cp "$work/a.bin" "$work/same$i.bin"; done
cp "$work/a.bin" "$work/copy.bin"
# Read everything once so that every run meets the same warm page cache.
cat "$work"/*.bin >/dev/null

# Best wall-clock time of three runs of a shell command, in seconds.
best_of_three() {
  local best="" t
  for _ in 1 2 3; do
    local start end
    start=$(date +%s.%N)
    bash -c "$1"
    end=$(date +%s.%N)
    t=$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')
    rm -f "$work"/*.out
    if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
  done
  printf '%.3f' "$best"
}

report() {  # name, our seconds, their seconds, their tool, goal
  local ratio
  ratio=$(awk -v a="$2" -v b="$3" 'BEGIN { print a / b }')
  printf '%-44s corvelan %7.3f s   %-14s %7.3f s   ratio %5.2f   (goal <= %s)\n' \
    "$1" "$2" "$4" "$3" "$ratio" "$5"
}

cd "$work"
export CORVELAN_CONSOLE=host
common="/NOHEAD /NOCFG /GOTO0"

# cmp -l over the pair that differs everywhere: one line per position, the
# yardstick of both listing measurements.
cmp_time=$(best_of_three "cmp -l a.bin b.bin > cmp.out || true")

ours=$(best_of_three "$corvelan $common /DIFF -- a.bin b.bin > diff.out")
report "/DIFF, differing everywhere, to a file" "$ours" "$cmp_time" "cmp -l" 0.3

ours=$(best_of_three "$corvelan $common /NOPAS -- a.bin copy.bin > list.out")
report "listing of identical files, to a file" "$ours" "$cmp_time" "cmp -l" 0.3

ours=$(best_of_three "$corvelan $common /BIN /OVER /NAME$work/bin.inc -- same?.bin > bin.out")
theirs=$(best_of_three "cat same?.bin > /dev/null")
report "/BIN over ten identical files, to a file" "$ours" "$theirs" "cat" 3

if [ -x /usr/bin/time ]; then
  peak=0
  for args in "/DIFF -- a.bin b.bin" "/NOPAS -- a.bin copy.bin" "/BIN /OVER /NAME$work/bin.inc -- same?.bin"; do
    kib=$( { /usr/bin/time -v $corvelan $common $args > peak.out; } 2>&1 |
           awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }')
    rm -f peak.out
    [ "$kib" -gt "$peak" ] && peak=$kib
  done
  printf '%-44s %.2f MiB (goal <= 8 MiB)\n' "peak memory of the three runs" \
    "$(awk -v k="$peak" 'BEGIN { print k / 1024 }')"
else
  echo "peak memory: /usr/bin/time not found (Debian package 'time'), not measured"
fi
