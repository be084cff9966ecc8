#!/usr/bin/python3
"""Typed TIFF reading against tifffile: a 4096 x 4096 16-bit grey TIFF,
uncompressed and Deflate (tifffile writes both), read into a typed image by
the TIFF decoder (tiff_typed_read, built with the benchmarks) and into a
numpy array by tifffile. Prints BENCH lines (tifffile is each group's
reference) and the decoder's peak memory beyond the image's samples.

    tiff_typed.py [BUILD_DIR]     BUILD_DIR defaults to build-bench
"""
import os
import subprocess
import sys
import tempfile

import numpy as np
import tifffile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from benchutil import RUNS, median_seconds  # noqa: E402

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
BUILD = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build-bench")
PROGRAM = os.path.join(BUILD, "bin", "tiff_typed_read")
SIZE = 4096

y, x = np.mgrid[0:SIZE, 0:SIZE]
samples = ((x * 7 + y * 13) % 4096 + (x ^ y) % 61).astype(np.uint16)
with tempfile.TemporaryDirectory() as tmp:
    for name, options in [("uncompressed", {}), ("deflate", {"compression": "zlib"})]:
        path = os.path.join(tmp, name + ".tif")
        tifffile.imwrite(path, samples, rowsperstrip=64, **options)
        theirs = median_seconds(lambda: tifffile.imread(path))
        ours, extra = subprocess.run([PROGRAM, path, str(RUNS)], check=True, capture_output=True,
                                     text=True).stdout.split()
        group = f"tiff_typed_read_{name}_4096x4096_u16"
        print(f"BENCH\t{group}\ttifffile\t{theirs:.6f}\t-")
        print(f"BENCH\t{group}\ttiffdecode\t{float(ours):.6f}\ttifffile")
        print(f"# {group}: tiffdecode/tifffile {float(ours) / theirs:.2f}, "
              f"peak beyond the samples {int(extra) / 2**20:.1f} MiB", file=sys.stderr)
