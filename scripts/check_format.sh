#!/usr/bin/env bash
# Fails on every C++ file of the project that clang-format would change, and
# names it; with --fix, formats them instead. The files are those git keeps or
# would keep (src, tests, bench, fuzz), so build folders never count.
set -euo pipefail
cd "$(dirname "$0")/.."

format=$(command -v clang-format || command -v clang-format-14 || true)
if [ -z "$format" ]; then
  echo "check_format: clang-format is not installed (scripts/setup.sh installs it)" >&2
  exit 2
fi
mapfile -d '' files < <(git ls-files -z --cached --others --exclude-standard -- \
  'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h' 'fuzz/*.cpp' 'fuzz/*.h')

if [ "${1:-}" = "--fix" ]; then
  "$format" -i "${files[@]}"
  exit 0
fi

drifting=()
for file in "${files[@]}"; do
  "$format" "$file" | cmp -s - "$file" || drifting+=("$file")
done
if [ ${#drifting[@]} -gt 0 ]; then
  echo "check_format: clang-format would change these files (scripts/check_format.sh --fix):" >&2
  printf '  %s\n' "${drifting[@]}" >&2
  exit 1
fi
echo "check_format: ${#files[@]} files as clang-format formats them"
