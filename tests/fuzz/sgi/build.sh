#!/usr/bin/env bash
# Builds the SGI fuzz target with clang-14, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, and a seed corpus from files that this
# library and the independent tools write.
#     bash tests/fuzz/sgi/build.sh [OUTDIR]     (default build-sgi-fuzz/)
# Then, for example:
#     build-sgi-fuzz/sgi_fuzzer -dict=tests/fuzz/sgi/sgi.dict -max_len=65536 \
#         -max_total_time=600 build-sgi-fuzz/corpus
# Keep each crash it reports under tests/fixtures/sgi/crashers/; the test
# suite replays them all.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
out=${1:-$root/build-sgi-fuzz}
mkdir -p "$out/corpus"

clang++-14 -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root/image" -I"$here" \
  "$here/sgi_fuzzer.cpp" "$root"/image/{open,close,name,rdwr,row,rle,pix,filbuf,flsbuf,readahead}.cpp \
  -o "$out/sgi_fuzzer"

# Seeds: small images of every type and shape.
cd "$out/corpus"
convert -size 13x7 gradient:red-blue -depth 8 -compress RLE im_rle.sgi
convert -size 13x7 gradient:red-blue -depth 8 -compress None im_verbatim.sgi
convert -size 9x5 gradient:red-blue -depth 16 im_16.sgi
convert -size 9x5 gradient: -depth 8 -colorspace Gray -compress RLE im_grey.sgi
convert -size 9x5 gradient:red-blue -depth 8 -alpha set -compress RLE im_rgba.sgi
convert -size 9x5 gradient:red-blue -depth 16 ppm:- | pnmtosgi -rle > netpbm_rle16.sgi 2>/dev/null
convert -size 9x5 gradient:red-blue -depth 8 ppm:- | pnmtosgi -verbatim > netpbm_verbatim.sgi 2>/dev/null
/usr/bin/python3 - <<'PY'
from PIL import Image
Image.new("RGB", (7, 4), (10, 200, 30)).save("pillow.sgi", format="SGI")
Image.new("L", (7, 1), 99).save("pillow_row.sgi", format="SGI", bpc=2)
PY
cp "$root"/tests/fixtures/sgi/crashers/* . 2>/dev/null || true
echo "built $out/sgi_fuzzer; corpus in $out/corpus"
