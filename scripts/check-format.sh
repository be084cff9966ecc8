#!/usr/bin/env bash
# Fails when a tracked C or C++ file differs from what clang-format makes of
# it with the repository's .clang-format; lists the files and the first
# places. Fix with: clang-format -i FILE...
# Runs first in scripts/test.sh, so CI fails on unformatted code before it
# spends time building.
set -euo pipefail
cd "$(dirname "$0")/.."
formatter=$(command -v clang-format-14 || command -v clang-format || true)
[[ -n $formatter ]] || { echo "check-format: clang-format not found (bash scripts/setup.sh)" >&2; exit 1; }
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- '*.c' '*.cpp' '*.h')
else  # an unpacked source tree without git
  mapfile -t files < <(find . -path ./build -prune -o -path './build-*' -prune -o \
    \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -type f -print | sed 's|^\./||' | sort)
fi
# One run over every file; its warnings name file:line:column.
report=$("$formatter" --dry-run -Werror "${files[@]}" 2>&1) && status=0 || status=$?
if ((status)); then
  mapfile -t bad < <(grep -o '^[^:]*:[0-9]*:[0-9]*: error' <<< "$report" | cut -d: -f1 | sort -u)
  echo "check-format: ${#bad[@]} of ${#files[@]} C/C++ files are not formatted:" >&2
  grep -E '^[^ ]+:[0-9]+:[0-9]+: error' <<< "$report" | head -20 >&2
  echo "check-format: fix with: clang-format -i ${bad[*]}" >&2
  exit 1
fi
echo "check-format: ${#files[@]} C/C++ files formatted"
