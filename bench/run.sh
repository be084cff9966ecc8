#!/usr/bin/env bash
# Builds the benchmarks (Release, build-bench/) and runs them, then prints
# one table of median times and ratios against each group's reference.
#     bash bench/run.sh [pattern]     only benchmarks whose file name matches
# Tcl benchmarks (bench/*.tcl) run in wish on a private Xvfb display; Python
# ones (bench/*.py other than report.py) print BENCH lines too; Google
# Benchmark programs (build-bench/bin/bench_*) report medians of repetitions.
set -euo pipefail
cd "$(dirname "$0")/.."
pattern=${1:-}
bash scripts/setup.sh >/dev/null
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTOOLKIT_TESTS=OFF -DTOOLKIT_BENCH=ON >/dev/null
cmake --build build-bench -j"$(nproc)" >/dev/null
export TOOLKIT_LIB_DIR=$PWD/build-bench/lib OPENBLAS_NUM_THREADS=1
mkdir -p build-bench/results
out=$(mktemp -d build-bench/results/run.XXXXXX)
: > "$out/lines.tsv"
for script in bench/*.tcl; do
  [[ $script == bench/bench.tcl ]] && continue
  [[ -n $pattern && $script != *$pattern* ]] && continue
  echo "running $script" >&2
  sh tests/with-xvfb.sh wish8.6 "$script" | tee -a "$out/lines.tsv" >&2
done
for script in bench/*.py; do
  [[ $script == bench/report.py || $script == bench/benchutil.py ]] && continue
  [[ -n $pattern && $script != *$pattern* ]] && continue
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
/usr/bin/python3 bench/report.py "${jsons[@]}" < "$out/lines.tsv"
