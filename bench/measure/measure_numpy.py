#!/usr/bin/env python3
"""numpy's mean and standard deviation of the pixels inside a region,
through a boolean mask, for the groups of bench/measure/measure.tcl: the same
6000 x 4000 x 3 size, the same 100-vertex polygon and 2000 x 2000 rectangle
(masks built by the even-odd rule at pixel centres, as `region fromPolygon`
fills). The array and the mask are in memory before timing, as a numpy user
would have them; two variants: the whole-image mask, and the mask and array
cut to the region's bounding box first. Prints BENCH lines for
bench/common/report.py."""
import math
import os
import sys

import numpy as np

from benchutil import median_seconds

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                "fixtures", "measure"))
from oracle import polygon_mask  # noqa: E402  (the test suite's even-odd rasteriser)

WIDTH, HEIGHT = 6000, 4000
REFERENCE = "measure stats"  # the case of bench/measure/measure.tcl that ratios are taken against


def blob_polygon(cx, cy, scale):
    coords = []
    for k in range(100):
        a = 2 * math.pi * k / 100
        r = scale * (850 + 100 * math.sin(5 * a) + 50 * math.cos(13 * a))
        coords += [int(math.floor(cx + r * math.cos(a) + 0.5)),
                   int(math.floor(cy + r * math.sin(a) + 0.5))]
    return coords


def masked_mean_std(pixels, mask):
    chosen = pixels[mask]
    return chosen.mean(axis=0), chosen.std(axis=0)


def main():
    rng = np.random.default_rng(2024)
    pixels = rng.integers(0, 256, size=(HEIGHT, WIDTH, 3), dtype=np.uint8)
    shapes = {
        "polygon": blob_polygon(3000, 2000, 1.0),
        "rectangle": [2000, 1000, 4000, 1000, 4000, 3000, 2000, 3000],
    }
    for shape, coords in shapes.items():
        x0, y0 = min(coords[0::2]), min(coords[1::2])
        x1, y1 = max(coords[0::2]), max(coords[1::2])
        box = polygon_mask([coords], x0, y0, x1 - x0, y1 - y0)
        mask = np.zeros((HEIGHT, WIDTH), dtype=bool)
        mask[y0:y1, x0:x1] = box
        cropped = pixels[y0:y1, x0:x1]
        group = f"measure {shape} 2000x2000 on 6000x4000"
        whole = median_seconds(lambda: masked_mean_std(pixels, mask))
        print(f"BENCH\t{group}\tnumpy mean+std through mask\t{whole:.6f}\t{REFERENCE}", flush=True)
        cut = median_seconds(lambda: masked_mean_std(cropped, box))
        print(f"BENCH\t{group}\tnumpy mean+std through mask, cut to box\t{cut:.6f}\t{REFERENCE}",
              flush=True)
        print(f"# {shape}: {int(mask.sum())} pixels", flush=True)


if __name__ == "__main__":
    main()
