#!/usr/bin/env bash
# Sets up and runs the whole test suite: installs any missing Debian package,
# builds, runs every test (labels unit, integration, gui, package; the GUI
# tests on a real X server start their own Xvfb), then builds and runs the
# suite again with AddressSanitizer and UndefinedBehaviorSanitizer (without
# the package tests: a sanitizer build is no program to package), and last
# builds the fuzz targets with clang and runs each for a few seconds.
# KORVEX_BUILD_DIR names the build folder (default: build; the sanitizer
# and fuzz builds go beside it with the suffixes -asan and -fuzz);
# KORVEX_FUZZ_SECONDS how long each fuzz target runs (default: 5).
set -uo pipefail
cd "$(dirname "$0")/.."
build=${KORVEX_BUILD_DIR:-build}
jobs=$(nproc)

scripts/setup.sh "$build" || exit 1
echo "== test suite ($build)"
ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 600
plain=$?

scripts/setup.sh "$build-asan" -DKORVEX_SANITIZE=ON || exit 1
echo "== test suite with AddressSanitizer and UBSan ($build-asan)"
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
  ctest --test-dir "$build-asan" --output-on-failure -j"$jobs" --timeout 900
sanitized=$?

echo "== fuzz targets ($build-fuzz)"
scripts/fuzz.sh "$build-fuzz" "${KORVEX_FUZZ_SECONDS:-5}"
fuzzed=$?

# CTest's own summary lines above are the report; only a failure adds one.
if [ "$plain" -ne 0 ] || [ "$sanitized" -ne 0 ] || [ "$fuzzed" -ne 0 ]; then
  echo "test suite FAILED (plain build: exit $plain, sanitizer build: exit $sanitized," \
    "fuzz targets: exit $fuzzed)"
  exit 1
fi
