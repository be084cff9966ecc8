#!/usr/bin/env bash
# Sets everything up, checks the formatting, builds, and runs the whole test
# suite twice: once on the plain build (build/) and once under
# AddressSanitizer and UndefinedBehaviorSanitizer (build-sanitize/).
# Compiles go through ccache (its default cache, or $CCACHE_DIR), so a
# second run rebuilds only what changed. Each phase prints its time.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
export OPENBLAS_NUM_THREADS=1
jobs=$(nproc)
launcher=()
if command -v ccache >/dev/null; then
  # Paths relative to the checkout, and the build folder left out of the
  # hash, so that clones, worktrees and fresh build folders share hits.
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
  export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

phase() {  # phase NAME COMMAND...: runs it and reports its wall time
  local name=$1 start=$SECONDS; shift
  "$@"
  echo "== $name: $((SECONDS - start)) s"
}
quiet() { "$@" >/dev/null; }

run_suite() {
  local dir=$1; shift
  phase "$dir configure" quiet cmake -S . -B "$dir" -DTOOLKIT_TESTS=ON "${launcher[@]}" "$@"
  phase "$dir build" cmake --build "$dir" -j"$jobs"
  phase "$dir tests" ctest --test-dir "$dir" --output-on-failure -j"$jobs"
}

phase "format check" bash scripts/check-format.sh
echo "== plain build =="
run_suite build
echo "== sanitized build (ASan + UBSan) =="
run_suite build-sanitize -DTOOLKIT_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
