#!/usr/bin/python3
"""SGI peers at 2048 x 2048 and 4096 x 4096 RGB: Pillow's decode of a
run-length file written by this system's SGI library, and netpbm's pnmtosgi
encoding the same pixels. Prints BENCH lines that join the groups of
bench/sgi/sgi_bench.cpp (getrow, putrow, the plain read of the file's bytes).

    sgi.py                  run the benchmarks
    sgi.py --make DIR SIZE  write DIR/pic.ppm, DIR/rle.sgi, DIR/verbatim.sgi
                            (used by bench/sgi/sgi.tcl)
"""
import ctypes
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np

from benchutil import median_seconds
from PIL import Image

LIB_DIR = os.environ.get("TOOLKIT_LIB_DIR",
                         os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "build-bench", "lib"))


def picture(size):
    """The picture of bench/sgi/sgi_bench.cpp, top row first, as size x size x 3 bytes."""
    x = np.arange(size, dtype=np.int64)[None, :]
    y = np.arange(size, dtype=np.int64)[:, None]
    r = np.broadcast_to(((x >> 4) * 16) & 255, (size, size))
    g = np.broadcast_to(((y >> 3) * 8) & 255, (size, size))
    b = ((x * y) >> 10) & 255
    return np.stack([r, g, b], axis=2).astype(np.uint8)


def write_sgi(path, pixels, type_):
    lib = ctypes.CDLL(os.path.join(LIB_DIR, "libimage.so"))
    lib.iopen.restype = ctypes.c_void_p
    size = pixels.shape[0]
    u = ctypes.c_uint
    image = lib.iopen(path.encode(), b"w", u(type_), u(3), u(size), u(size), u(3))
    if not image:
        raise RuntimeError("iopen failed for " + path)
    image = ctypes.c_void_p(image)
    for z in range(3):
        for y in range(size):
            row = np.ascontiguousarray(pixels[size - 1 - y, :, z], dtype=np.uint16)
            lib.putrow(image, row.ctypes.data_as(ctypes.c_void_p), u(y), u(z))
    if lib.iclose(image) != 0:
        raise RuntimeError("iclose failed for " + path)


def make(directory, size):
    pixels = picture(size)
    with open(os.path.join(directory, "pic.ppm"), "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (size, size))
        f.write(pixels.tobytes())
    write_sgi(os.path.join(directory, "rle.sgi"), pixels, 0x0101)
    write_sgi(os.path.join(directory, "verbatim.sgi"), pixels, 0x0001)


def bench(group, case, seconds, ref):
    print(f"BENCH\t{group}\t{case}\t{seconds:.6f}\t{ref}", flush=True)


def pillow_decode(path):
    with Image.open(path) as im:
        im.load()


def pnmtosgi(src, dst):
    with open(src, "rb") as fin, open(dst, "wb") as fout:
        subprocess.run(["pnmtosgi", "-rle"], stdin=fin, stdout=fout, stderr=subprocess.DEVNULL, check=True)


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--make":
        make(sys.argv[2], int(sys.argv[3]))
        return
    tmp = tempfile.mkdtemp(prefix="sgi_bench_")
    try:
        for size in (2048, 4096):
            make(tmp, size)
            rle = os.path.join(tmp, "rle.sgi")
            bench(f"sgi_decode_{size}", "pillow", median_seconds(lambda: pillow_decode(rle)), "read_bytes")
            out = os.path.join(tmp, "pnmtosgi.sgi")
            ppm = os.path.join(tmp, "pic.ppm")
            bench(f"sgi_encode_{size}", "pnmtosgi", median_seconds(lambda: pnmtosgi(ppm, out)), "putrow")
    finally:
        shutil.rmtree(tmp)


if __name__ == "__main__":
    main()
