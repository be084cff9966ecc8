#!/usr/bin/env bash
# Builds the benchmarks (Release, build-bench/) and runs them, then prints
# one table of median times and ratios against each group's reference.
#     bash bench/run.sh [pattern]     only benchmarks whose path matches
# Benchmarks are found by convention (bench/README.md), so a new folder
# needs no edit here: bench/<folder>/*.tcl run in wish on a private Xvfb
# display, bench/<folder>/*.py in python3 (both print BENCH lines), and the
# Google Benchmark programs build-bench/bin/bench_* report medians of
# repetitions. bench/common/ holds the shared helpers, and files whose name
# starts with "_" are a folder's own helpers; neither is run.
set -euo pipefail
cd "$(dirname "$0")/.."
pattern=${1:-}
bash scripts/setup.sh >/dev/null
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
  export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}  # -g would tie hits to the build folder
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTOOLKIT_TESTS=OFF -DTOOLKIT_BENCH=ON \
  "${launcher[@]}" >/dev/null
cmake --build build-bench -j"$(nproc)" >/dev/null
export TOOLKIT_LIB_DIR=$PWD/build-bench/lib OPENBLAS_NUM_THREADS=1
export PYTHONPATH=$PWD/bench/common${PYTHONPATH:+:$PYTHONPATH}
mkdir -p build-bench/results
out=$(mktemp -d build-bench/results/run.XXXXXX)
: > "$out/lines.tsv"

selected() {  # selected PATH: a benchmark (not a helper) that the pattern takes
  [[ $1 != bench/common/* && $(basename "$1") != _* ]] || return 1
  [[ -z $pattern || $1 == *$pattern* ]]
}
for script in bench/*/*.tcl; do
  selected "$script" || continue
  echo "running $script" >&2
  sh tests/with-xvfb.sh wish8.6 "$script" | tee -a "$out/lines.tsv" >&2
done
for script in bench/*/*.py; do
  selected "$script" || continue
  echo "running $script" >&2
  /usr/bin/python3 "$script" | tee -a "$out/lines.tsv" >&2
done
jsons=()
for program in build-bench/bin/bench_*; do
  [[ -x $program ]] || continue
  [[ -n $pattern && $program != *$pattern* ]] && continue
  echo "running $program" >&2
  json="$out/$(basename "$program").json"
  "$program" --benchmark_repetitions="${BENCH_RUNS:-5}" --benchmark_report_aggregates_only=true \
    --benchmark_out="$json" --benchmark_out_format=json >&2
  jsons+=("$json")
done
/usr/bin/python3 bench/common/report.py "${jsons[@]}" < "$out/lines.tsv"
