#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ (clang, with AddressSanitizer and
# UBSan) and runs them all at once, each for a bounded time on a copy of its
# seeds in fuzz/corpus/<target>/. A crash, a sanitizer's report, a leak, a
# hang or a failed check fails the run; the input that did it is kept in
# <build-dir>/artifacts/ (play it again: <build-dir>/fuzz/fuzz_<target> FILE).
# Usage: scripts/fuzz.sh [build-dir] [seconds per target]
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-fuzz}
seconds=${2:-5}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
  -DKORVEX_FUZZ=ON >/dev/null || exit 1
cmake --build "$build" --target korvex_fuzzers -j"$(nproc)" || exit 1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$build/artifacts"
names=()
pids=()
for seeds in fuzz/corpus/*/; do
  name=$(basename "$seeds")
  # The run adds what it finds to its corpus: a copy, so the repository's stays as it is.
  mkdir -p "$work/$name"
  cp -R "$seeds". "$work/$name/"
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$name-" "$work/$name" >"$work/$name.log" 2>&1 &
  names+=("$name")
  pids+=($!)
done

failed=0
for i in "${!names[@]}"; do
  name=${names[$i]}
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$name.log")
    echo "fuzz_$name: ${runs:-?} inputs in ${seconds} s, no fault"
  else
    failed=1
    echo "fuzz_$name FAILED (input kept in $build/artifacts/):"
    grep -v -E '^#[0-9]+ +(NEW|REDUCE|pulse|INITED)' "$work/$name.log" | tail -n 40
  fi
done
exit $failed
