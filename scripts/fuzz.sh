#!/usr/bin/env bash
# A bounded libFuzzer run over the readers of outside input: the spatial blob
# reader, the WKT reader and the GeoJSON reader. Builds them with clang in
# build-fuzz (separate from the gcc builds) and runs each for FUZZ_SECONDS
# (default 45) from the seed corpus under spatial/fuzz/corpus/. Fails on any
# crash, sanitizer report, leak or time-out; the input that caused it is kept
# in build-fuzz/artifacts/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz"
seconds=${FUZZ_SECONDS:-45}
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVORLENT_FUZZ=ON -DVORLENT_R_PACKAGE=OFF >/dev/null
targets=(blob wkt geojson)
mkdir -p "$build"
if ! cmake --build "$build" -j"$jobs" --target spatial_blob_fuzz spatial_wkt_fuzz spatial_geojson_fuzz \
  >"$build/fuzz-build.log" 2>&1; then
  cat "$build/fuzz-build.log"
  exit 1
fi

mkdir -p "$build/artifacts"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:halt_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for t in "${targets[@]}"; do
  # New inputs go to a scratch corpus; the committed seeds are only read.
  mkdir -p "$work/$t"
  echo "fuzzing $t for ${seconds}s"
  if ! "$build/spatial/spatial_${t}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=4096 -print_final_stats=1 -artifact_prefix="$build/artifacts/${t}-" \
    "$work/$t" "$root/spatial/fuzz/corpus/$t" >"$work/$t.log" 2>&1; then
    echo "fuzz target $t failed:"
    tail -60 "$work/$t.log"
    status=1
  else
    grep -E "^stat::number_of_executed_units|^#[0-9]+.*DONE" "$work/$t.log" | tail -2 || true
  fi
done
exit $status
