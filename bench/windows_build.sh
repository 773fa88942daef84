#!/usr/bin/env bash
# Times `make windows` in a fresh clone of the current commit, where it fetches
# Debian's source packages and builds libyara, Zydis and Zycore for both
# Windows targets with the program, and then again, where it should do nothing.
# The clone lives under /tmp (BENCH_DIR to move it) and is removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

work=${BENCH_DIR:-$(mktemp -d /tmp/corvelan-winbench-XXXXXX)}
jobs=${JOBS:-$(nproc)}
trap 'rm -rf "$work"' EXIT
git clone -q --shared . "$work/clone"
git -C "$work/clone" checkout -q "$(git rev-parse HEAD)"

timed() {
  local start tenths
  start=$(date +%s%N)
  make -C "$work/clone" windows JOBS="$jobs" >"$work/$1.log" 2>&1
  tenths=$((($(date +%s%N) - start) / 100000000))
  printf '%-40s %6d.%d s\n' "$2" $((tenths / 10)) $((tenths % 10))
}
timed fresh "fresh make windows (JOBS=$jobs)"
timed second "second make windows"
if ! grep -q "no work to do" "$work/second.log" || grep -q "Building" "$work/second.log"; then
  echo "the second make windows built something:" >&2
  cat "$work/second.log" >&2
  exit 1
fi
