#!/usr/bin/env bash
# Builds the libFuzzer targets of the TIFF and JPEG photo formats (the
# TOOLKIT_FUZZ build with clang-14, AddressSanitizer and
# UndefinedBehaviorSanitizer) into build-fuzz-tiffjpeg/ (or $FUZZ_BUILD_DIR).
#     bash tests/fuzz/tiffjpeg/build.sh
#     build-fuzz-tiffjpeg/tiff_read_fuzzer -max_total_time=600 corpus/ tests/fixtures/tiff/
# Crashers worth keeping go to tests/crashers/tiffjpeg/, where the Tk test
# suite replays them through the real formats.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
out=${FUZZ_BUILD_DIR:-$root/build-fuzz-tiffjpeg}
CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$out" -DTOOLKIT_FUZZ=ON >/dev/null
cmake --build "$out" -j"$(nproc)" --target tiff_read_fuzzer jpeg_read_fuzzer tiff_promote_fuzzer \
  tiff_typed_fuzzer
echo "fuzz targets in $out"
