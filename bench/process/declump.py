"""Declumping 2,000 touching discs on a 2048 x 2048 mask: distance
transform, maxima and watershed of the negated distance, in the same run:

  skimage   ndi.distance_transform_edt + peak_local_max(footprint 3 x 3,
            labels=mask) + ndi.label + watershed(-distance, markers,
            mask=mask) (the reference)
  steps     process distance + process maxima -h 0.5 -output labels +
            process watershed (-connectivity 8, -mask), default threads
  split     region particles MASK -split 1 (labelling, then per particle
            distance, h-maxima and watershed), default threads

Prints BENCH lines, the object counts (the discs: 2,000 less those that
overlap too far to split) and the peak memory of the toolkit's process.
"""
import os
import sys
import tempfile

import numpy as np
from scipy import ndimage as ndi
from skimage import feature, segmentation

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _declump_tcl import run_tcl  # noqa: E402
from benchutil import median_seconds  # noqa: E402

SIZE = 2048
DISCS = 2000


def discs():
    """Discs of radius 10 to 20 whose centres are at least 0.8 x the sum of
    the radii apart: touching, overlapping, never swallowed."""
    rng = np.random.default_rng(7)
    placed = []
    mask = np.zeros((SIZE, SIZE), bool)
    while len(placed) < DISCS:
        y, x = rng.uniform(25, SIZE - 25, 2)
        r = rng.uniform(10, 20)
        if all((y - py) ** 2 + (x - px) ** 2 >= (0.8 * (r + pr)) ** 2 for py, px, pr in placed):
            placed.append((y, x, r))
            y0, y1, x0, x1 = int(y - r - 1), int(y + r + 2), int(x - r - 1), int(x + r + 2)
            yy, xx = np.mgrid[y0:y1, x0:x1]
            mask[y0:y1, x0:x1] |= (yy - y) ** 2 + (xx - x) ** 2 <= r * r
    return mask


def skimage_pipeline(mask):
    distance = ndi.distance_transform_edt(mask)
    coords = feature.peak_local_max(distance, footprint=np.ones((3, 3)),
                                    labels=mask.astype(np.int32))
    peaks = np.zeros(mask.shape, bool)
    peaks[tuple(coords.T)] = True
    markers = ndi.label(peaks)[0]
    return segmentation.watershed(-distance, markers, mask=mask)


def main():
    mask = discs()
    with tempfile.TemporaryDirectory() as tmp:
        path, inverse = os.path.join(tmp, "mask.raw"), os.path.join(tmp, "inverse.raw")
        mask.astype(np.uint8).tofile(path)
        (~mask).astype(np.uint8).tofile(inverse)
        words, rss = run_tcl("_declump.tcl", path, inverse, str(SIZE))
    steps, split = float(words[0]), float(words[1])
    sk = median_seconds(lambda: skimage_pipeline(mask), runs=3)
    sk_count = int(skimage_pipeline(mask).max())
    print("BENCH declump skimage %.6f -" % sk)
    print("BENCH declump steps %.6f skimage" % steps)
    print("BENCH declump split %.6f skimage" % split)
    print("# skimage / steps %.1f, skimage / split %.1f" % (sk / steps, sk / split))
    print("# objects: skimage %d, steps %s, split %s (discs %d)"
          % (sk_count, words[2], words[3], DISCS))
    print("# peak RSS of tclsh %.0f MiB; mask %.0f MiB" % (rss, SIZE * SIZE / 2**20))


if __name__ == "__main__":
    main()
