"""Exact Euclidean distance transform of a 2048 x 2048 mask (about 70 %
foreground in blobs), in the same run:

  process      `process distance` (float64 result), one thread and default
  opencv       cv2.distanceTransform(DIST_L2, DIST_MASK_PRECISE), float32,
               one thread and its default threads (the reference)
  scipy        scipy.ndimage.distance_transform_edt

Prints BENCH lines and the peak memory of the toolkit's process minus
its input and result.
"""
import os
import sys
import tempfile

import cv2
import numpy as np
from scipy import ndimage as ndi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _declump_tcl import run_tcl  # noqa: E402
from benchutil import median_seconds  # noqa: E402

SIZE = 2048


def mask_image():
    rng = np.random.default_rng(5)
    field = ndi.gaussian_filter(rng.random((SIZE, SIZE)), 6)
    return (field > np.quantile(field, 0.3)).astype(np.uint8)


def main():
    mask = mask_image()
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "mask.raw")
        mask.tofile(path)
        words, rss = run_tcl("_distance.tcl", path, str(SIZE))
    ours_one, ours_all = float(words[0]), float(words[1])
    cv2.setNumThreads(1)
    cv_one = median_seconds(lambda: cv2.distanceTransform(mask, cv2.DIST_L2,
                                                          cv2.DIST_MASK_PRECISE))
    cv2.setNumThreads(-1)
    cv_all = median_seconds(lambda: cv2.distanceTransform(mask, cv2.DIST_L2,
                                                          cv2.DIST_MASK_PRECISE))
    sp = median_seconds(lambda: ndi.distance_transform_edt(mask))
    print("BENCH distance opencv-1thread %.6f -" % cv_one)
    print("BENCH distance process-1thread %.6f opencv-1thread" % ours_one)
    print("BENCH distance2 opencv-threads %.6f -" % cv_all)
    print("BENCH distance2 process-threads %.6f opencv-threads" % ours_all)
    print("BENCH distance3 scipy %.6f -" % sp)
    print("BENCH distance3 process-threads %.6f scipy" % ours_all)
    result_mib = SIZE * SIZE * 8 / 2**20
    print("# process / opencv: %.2f (1 thread), %.2f (default threads); scipy / process %.1f"
          % (ours_one / cv_one, ours_all / cv_all, sp / ours_all))
    print("# peak RSS of tclsh %.0f MiB; input %.0f MiB, result %.0f MiB"
          % (rss, SIZE * SIZE / 2**20, result_mib))


if __name__ == "__main__":
    main()
