#!/usr/bin/env bash
# Sets everything up, builds, and runs the whole test suite twice: once on
# the plain build (build/) and once under AddressSanitizer and
# UndefinedBehaviorSanitizer (build-sanitize/).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
export OPENBLAS_NUM_THREADS=1
jobs=$(nproc)

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DTOOLKIT_TESTS=ON "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  ctest --test-dir "$dir" --output-on-failure -j"$jobs"
}

echo "== plain build =="
run_suite build
echo "== sanitized build (ASan + UBSan) =="
run_suite build-sanitize -DTOOLKIT_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
