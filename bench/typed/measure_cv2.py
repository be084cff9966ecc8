#!/usr/bin/env python3
"""OpenCV's cv2.meanStdDev with the region's mask on the bounding-box crop,
the reference of bench/typed/measure.tcl: a 2000 x 2000 polygon of 100
vertices on a 6000 x 4000 image, 16-bit grey and 8-bit colour. The array,
the crop and the mask exist before timing."""
import math
import os
import sys

import cv2
import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                "fixtures", "measure"))
from benchutil import median_seconds  # noqa: E402
from oracle import polygon_mask  # noqa: E402

WIDTH, HEIGHT = 6000, 4000


def blob_polygon(cx, cy):
    coords = []
    for k in range(100):
        a = 2 * math.pi * k / 100
        r = 850 + 100 * math.sin(5 * a) + 50 * math.cos(13 * a)
        coords += [int(math.floor(cx + r * math.cos(a) + 0.5)),
                   int(math.floor(cy + r * math.sin(a) + 0.5))]
    return coords


def main():
    cv2.setNumThreads(1)
    rng = np.random.default_rng(2024)
    coords = blob_polygon(3000, 2000)
    x0, y0 = min(coords[0::2]), min(coords[1::2])
    x1, y1 = max(coords[0::2]), max(coords[1::2])
    mask = polygon_mask([coords], x0, y0, x1 - x0, y1 - y0).astype(np.uint8)
    for name, pixels in (
            ("uint16", rng.integers(0, 65536, size=(HEIGHT, WIDTH), dtype=np.uint16)),
            ("rgb8", rng.integers(0, 256, size=(HEIGHT, WIDTH, 3), dtype=np.uint8))):
        crop = np.ascontiguousarray(pixels[y0:y1, x0:x1])
        seconds = median_seconds(lambda: cv2.meanStdDev(crop, mask=mask))
        print(f"BENCH\ttyped stats polygon 2000x2000 on 6000x4000 {name}\t"
              f"cv2.meanStdDev, mask on crop\t{seconds:.6f}\t-", flush=True)


if __name__ == "__main__":
    main()
