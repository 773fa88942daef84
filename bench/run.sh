#!/usr/bin/env bash
# Measures the listing, /BIN and /DIFF of a Release build against plain tools
# that write or read the same bytes (bench/walk_bench.py), side by side.
# Data and outputs live in a scratch directory under /tmp (BENCH_DIR to move
# it), removed at the end; the Release build stays in build-release.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BENCH_BUILD:-build-release}
work=${BENCH_DIR:-$(mktemp -d /tmp/corvelan-bench-XXXXXX)}
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVELAN_TESTS=OFF >/dev/null
cmake --build "$build" >/dev/null

export CORVELAN_CONSOLE=host
python3 bench/walk_bench.py "$PWD/$build/corvelan" "$work"
