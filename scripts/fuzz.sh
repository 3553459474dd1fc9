#!/usr/bin/env bash
# A bounded libFuzzer run over every reader of outside input. Each folder's
# fuzz/<name>_fuzz.cpp is one harness (built as <folder>_<name>_fuzz by the
# root CMakeLists), seeded from <folder>/fuzz/corpus/<name>/; a file
# <folder>/fuzz/<name>_fuzz.options may hold extra libFuzzer flags for it.
# Builds them with clang in build-fuzz (separate from the gcc builds) and runs
# them FUZZ_JOBS at a time (default: the processors, at most 8), each for
# FUZZ_SECONDS when that is set; otherwise FUZZ_BUDGET seconds of wall time
# (default 120) are split among them, each getting 10 to 30 seconds, so that
# the run stays bounded however many harnesses there are and however few
# processors. Fails on any crash, sanitizer report, leak or time-out; the
# input that caused it is kept in build-fuzz/artifacts/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz"
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
parallel=${FUZZ_JOBS:-$jobs}

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVORLENT_FUZZ=ON -DVORLENT_R_PACKAGE=OFF >/dev/null
mkdir -p "$build"
if ! cmake --build "$build" -j"$jobs" --target fuzzers >"$build/fuzz-build.log" 2>&1; then
  cat "$build/fuzz-build.log"
  exit 1
fi

mkdir -p "$build/artifacts"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:halt_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# Runs one harness; its log goes to $work/<target>.log, its status to <target>.rc.
run_one() {
  local src=$1 folder name target corpus options=()
  folder=$(basename "$(dirname "$(dirname "$src")")")
  name=$(basename "$src" .cpp)
  target="${folder}_${name}"
  corpus="$(dirname "$src")/corpus/${name%_fuzz}"
  mkdir -p "$work/$target"
  [ -d "$corpus" ] || corpus=""
  if [ -f "${src%.cpp}.options" ]; then
    read -r -a options <"${src%.cpp}.options"
  fi
  local rc=0
  "$build/$folder/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=16384 -print_final_stats=1 -artifact_prefix="$build/artifacts/${target}-" \
    "${options[@]}" "$work/$target" $corpus >"$work/$target.log" 2>&1 || rc=$?
  echo "$rc" >"$work/$target.rc"
}

mapfile -t harnesses < <(find "$root" -path "$root/build*" -prune -o -path '*/fuzz/*_fuzz.cpp' -print | sort)
if [ -n "${FUZZ_SECONDS:-}" ]; then
  seconds=$FUZZ_SECONDS
else
  waves=$(((${#harnesses[@]} + parallel - 1) / parallel))
  seconds=$((${FUZZ_BUDGET:-120} / (waves > 0 ? waves : 1)))
  [ "$seconds" -gt 30 ] && seconds=30
  [ "$seconds" -lt 10 ] && seconds=10
fi
echo "fuzzing ${#harnesses[@]} harnesses for ${seconds}s each, $parallel at a time"
running=0
for src in "${harnesses[@]}"; do
  run_one "$src" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

status=0
for src in "${harnesses[@]}"; do
  folder=$(basename "$(dirname "$(dirname "$src")")")
  target="${folder}_$(basename "$src" .cpp)"
  if [ "$(cat "$work/$target.rc")" != 0 ]; then
    echo "fuzz target $target failed:"
    tail -60 "$work/$target.log"
    status=1
  else
    echo "$target: $(grep -E '^stat::number_of_executed_units' "$work/$target.log" | tail -1)"
  fi
done
exit $status
