#!/usr/bin/env bash
# Builds every libFuzzer target (clang-14, ASan + UBSan, build-fuzz/), then
# for each: replays the kept crash inputs of tests/crashers/ (each must run
# cleanly) and fuzzes for FUZZ_SECONDS (default 25) from a seed corpus made
# by the test fixtures' generators. CI runs it after scripts/test.sh.
#     bash scripts/fuzz.sh [target ...]        (default: all of them)
# A crash leaves its input in build-fuzz/artifacts/; once fixed, keep it
# under tests/crashers/<folder>/ (see tests/crashers/README.md).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build-fuzz
seconds=${FUZZ_SECONDS:-25}
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
  export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}  # -g would tie hits to the build folder
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
start=$SECONDS
CC=clang-14 CXX=clang++-14 cmake -S . -B "$out" -DTOOLKIT_FUZZ=ON "${launcher[@]}" >/dev/null
cmake --build "$out" -j"$(nproc)" --target toolkit_fuzzers
echo "== fuzz build: $((SECONDS - start)) s"

# Seeds, made fresh by the fixtures' generators (as the tests make them).
seeds=$out/seeds
rm -rf "$seeds"
mkdir -p "$seeds"/{tiff,jpeg,sgi,raw,typed,work}
/usr/bin/python3 tests/fixtures/tiff/make_interop.py "$seeds/work" >/dev/null
mv "$seeds"/work/*.tif "$seeds/tiff/"
rm -rf "$seeds/work" && mkdir "$seeds/work"
sh tests/fixtures/jpeg/make_interop.sh "$seeds/work" >/dev/null
mv "$seeds"/work/*.jpg "$seeds/jpeg/"
# The SGI seeds land in $out/corpus, where a previous run left its corpora.
rm -rf "$out/corpus"
bash tests/fuzz/sgi/build.sh "$out" >/dev/null
mv "$out"/corpus/* "$seeds/sgi/" && rmdir "$out/corpus"
# Raw: the first line is the -format string, the rest the file's bytes.
i=0
for format in 'raw 4 3 3' 'raw 4 3 1' 'raw 2 2 4' 'RAW 3 3 3' 'raw -width 4 -height 3'; do
  { printf '%s\n' "$format"; head -c 40 /dev/urandom; } > "$seeds/raw/seed$((i++))"
done
# Typed files: seven layout bytes (type and byte order, width, height,
# channels, offset; see tests/fuzz/typed/typed_file_fuzzer.cpp), then the
# raw file's bytes (how many); each whole input is read as SGI too, so the
# SGI seeds join them.
i=0
for seed in '\x00\x04\x00\x03\x00\x01\x00 12' '\x0a\x03\x00\x02\x00\x03\x02 38' \
            '\x46\x02\x00\x02\x00\x02\x00 32' '\x0f\x01\x00\x03\x00\x01\x05 29' \
            '\x43\x05\x00\x01\x00\x04\x00 40'; do
  read -r layout bytes <<< "$seed"
  # shellcheck disable=SC2059
  { printf "$layout"; head -c "$bytes" /dev/urandom; } > "$seeds/typed/raw$((i++))"
done
cp "$seeds"/sgi/* "$seeds/typed/"
rm -rf "$seeds/work"

# target, seed folder, kept crash inputs (a glob), extra libFuzzer options
targets=(
  "sgi_fuzzer sgi tests/crashers/sgi/* -dict=tests/fuzz/sgi/sgi.dict -max_len=65536"
  "sgi_photo_fuzzer sgi tests/crashers/sgi/* -dict=tests/fuzz/sgi/sgi.dict -max_len=65536"
  "tiff_read_fuzzer tiff tests/crashers/tiffjpeg/tiff-* -max_len=65536"
  "tiff_typed_fuzzer tiff tests/crashers/tiffjpeg/typed-* -max_len=65536"
  "jpeg_read_fuzzer jpeg tests/crashers/tiffjpeg/jpeg-* -max_len=65536"
  "tiff_promote_fuzzer tiff tests/crashers/tiffjpeg/promote-* -max_len=4096"
  "raw_read_fuzzer raw tests/crashers/raw/* -max_len=4096"
  "typed_file_fuzzer typed tests/crashers/typed/* -max_len=16384"
)
mkdir -p "$out/artifacts" "$out/corpus"
common=(-rss_limit_mb=2048 -timeout=20 -artifact_prefix="$out/artifacts/" -print_final_stats=0)
failed=()
for line in "${targets[@]}"; do
  read -r target seed crashers options <<< "$line"
  if (($#)) && [[ " $* " != *" $target "* ]]; then
    continue
  fi
  # shellcheck disable=SC2206
  extra=($options)
  t0=$SECONDS
  kept=()
  for file in $crashers; do
    [[ -f $file && $file != *.md ]] && kept+=("$file")
  done
  if ((${#kept[@]})) && ! "$out/$target" "${common[@]}" "${kept[@]}" > "$out/$target.replay.log" 2>&1; then
    tail -30 "$out/$target.replay.log"
    failed+=("$target (replay)")
  fi
  corpus=$out/corpus/$target
  rm -rf "$corpus" && mkdir -p "$corpus"
  if ! "$out/$target" "${common[@]}" "${extra[@]}" -max_total_time="$seconds" "$corpus" \
      "$seeds/$seed" > "$out/$target.log" 2>&1; then
    tail -40 "$out/$target.log"
    failed+=("$target")
  fi
  echo "== $target: ${#kept[@]} kept inputs replayed, $(grep -o 'DONE *cov: [0-9]*' "$out/$target.log" | tail -1 || true), $((SECONDS - t0)) s"
done
echo "== fuzzing: $((SECONDS - start)) s"
if ((${#failed[@]})); then
  echo "fuzz: failed: ${failed[*]} (inputs in $out/artifacts/)" >&2
  exit 1
fi
