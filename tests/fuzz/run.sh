#!/usr/bin/env bash
# Runs every fuzz target for a bounded time with one job per core and prints,
# per target, executions, coverage and findings. A finding is written to
# tests/fuzz/regressions/TARGET/, where `make test` replays it from then on,
# and makes this script fail.
# Usage: tests/fuzz/run.sh BUILD_DIR SECONDS_PER_TARGET JOBS
set -uo pipefail
build=$1
seconds=$2
jobs=$3
cd "$(dirname "$0")/../.."
dict=$build/fuzz-seeds/corvelan.dict
failed=0

findings() { find "$1" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | sort; }

for target in whole_run headers relocations rules instructions; do
  corpus=$build/fuzz-corpus/$target
  regressions=tests/fuzz/regressions/$target
  log=$build/fuzz-$target.log
  mkdir -p "$corpus" "$regressions"
  before=$(findings "$regressions")
  "$build/fuzz_$target" -fork="$jobs" -max_total_time="$seconds" -dict="$dict" \
    -max_len=16384 -timeout=10 -artifact_prefix="$regressions/" \
    "$corpus" "$build/fuzz-seeds/$target" >"$log" 2>&1
  status=$?
  # The fork driver's last progress line:
  # "#EXECS: cov: N ft: N corp: N exec/s N oom/timeout/crash: N/N/N time: Ns job: N ...".
  last=$(grep -E '^#[0-9]+: cov: ' "$log" | tail -n 1)
  execs=$(sed -E 's/^#([0-9]+):.*/\1/' <<<"$last")
  cov=$(sed -E 's/.* cov: ([0-9]+).*/\1/' <<<"$last")
  features=$(sed -E 's/.* ft: ([0-9]+).*/\1/' <<<"$last")
  rate=$(sed -E 's/.* exec\/s:? ([0-9]+).*/\1/' <<<"$last")
  ignored=$(sed -E 's/.* oom\/timeout\/crash: ([0-9/]+).*/\1/' <<<"$last")
  new=$(comm -13 <(echo "$before") <(findings "$regressions") | sed '/^$/d')
  count=$(sed '/^$/d' <<<"$new" | wc -l)
  printf '%-10s %11s executions %6s coverage %6s features %6s exec/s  oom/timeout/crash %s  %s finding(s)\n' \
    "$target" "${execs:-?}" "${cov:-?}" "${features:-?}" "${rate:-?}" "${ignored:-?}" "$count"
  if [ "$count" -gt 0 ] || [ "$status" -ne 0 ]; then
    failed=1
    [ -n "$new" ] && sed 's/^/  reproducer: /' <<<"$new"
    echo "  fuzzer exit status $status; log: $log"
  fi
done
exit $failed
