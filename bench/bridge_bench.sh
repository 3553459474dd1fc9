#!/usr/bin/env bash
# The R bridge's benchmark: generates the rows as an input stream and runs
# bench/bridge_bench.R over them (see bench/README.md).
# Usage: bench/bridge_bench.sh [build-dir] [rows] [runs]
#   build-dir  a configured build with the R package (default: build)
#   rows       default 1000000; runs: best of this many (default 5, at most 5)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
rows=${2:-1000000}
runs=${3:-5}
cmake --build "$build" --target rbridge_package bridge_stream_gen -j6 >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/bridge-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
"$build/bench/bridge_stream_gen" "$work/input.stream" "$rows"
R_LIBS="${BRIDGE_BENCH_RLIB:-$build/Rlib}" LANGUAGE=en LC_ALL=C.UTF-8 \
  Rscript "$root/bench/bridge_bench.R" "$work/input.stream" "$work" "$runs"
