#!/usr/bin/env bash
# Builds the libFuzzer targets of the TIFF and JPEG photo formats with clang,
# AddressSanitizer and UndefinedBehaviorSanitizer, into build-fuzz-tiffjpeg/.
#     bash tests/fuzz/tiffjpeg/build.sh
#     build-fuzz-tiffjpeg/tiff_read_fuzzer -max_total_time=600 corpus/ tests/fixtures/tiff/
# Crashers worth keeping go to tests/fuzz/tiffjpeg/crashers/, where the Tk test
# suite replays them through the real formats.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
out=${FUZZ_BUILD_DIR:-$root/build-fuzz-tiffjpeg}
mkdir -p "$out"
cxx="clang++-14 -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined"
inc="-I$root/include -I$root/util -I/usr/include/tcl"
stubs="-DUSE_TCL_STUBS -DUSE_TK_STUBS"
libs="/usr/lib/x86_64-linux-gnu/libtclstub8.6.a -ltcl8.6 -ltiff -ljpeg"

clang-14 -g -O1 -fsanitize=address,undefined -I/usr/include/tcl -c "$here/boot_tcl.c" -o "$out/boot_tcl.o"
for unit in fake_tk; do
  $cxx -fsanitize=fuzzer-no-link $inc $stubs -c "$here/$unit.cpp" -o "$out/$unit.o"
done
for src in formatTiff tiffPromote tiffWrite formatJpeg; do
  $cxx -fsanitize=fuzzer-no-link $inc $stubs -c "$root/util/$src.cpp" -o "$out/$src.o"
done
tiff="$out/formatTiff.o $out/tiffPromote.o $out/tiffWrite.o"
$cxx $inc $stubs "$here/tiff_read_fuzzer.cpp" $tiff "$out/fake_tk.o" "$out/boot_tcl.o" \
  $libs -o "$out/tiff_read_fuzzer"
$cxx $inc $stubs "$here/jpeg_read_fuzzer.cpp" "$out/formatJpeg.o" "$out/fake_tk.o" "$out/boot_tcl.o" \
  $libs -o "$out/jpeg_read_fuzzer"
$cxx $inc "$here/tiff_promote_fuzzer.cpp" "$out/tiffPromote.o" -ltiff -o "$out/tiff_promote_fuzzer"
echo "fuzz targets in $out"
