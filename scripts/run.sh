#!/usr/bin/env bash
# Sets up and runs Korvex Web Checker: installs any missing Debian package
# (scripts/setup.sh), builds, then starts the program.
# KORVEX_BUILD_DIR names the build folder (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${KORVEX_BUILD_DIR:-build}
scripts/setup.sh "$build"
exec "$build/korvex-web-checker" "$@"
