"""Segment and count: threshold, label and measure about 10,000 blobs on a
4096 x 4096 8-bit image, three ways in one run:

  region   this toolkit in wish: region level (Otsu), region threshold,
           region particles, region shape (area, perimeter, centroid,
           bounding box and everything else the table holds)
  skimage  skimage.filters.threshold_otsu + skimage.measure.label +
           regionprops_table(area, centroid, bbox, perimeter)
  opencv   cv2.threshold (Otsu) + cv2.connectedComponentsWithStats (area,
           centroid, bounding box; no perimeter), one thread

Prints BENCH lines (group, case, median seconds, reference case) for
bench/report.py, with skimage the reference, and a summary with the ratios
and particle counts (which must agree).

    /usr/bin/python3 bench/segment/segment.py
"""
import os
import subprocess
import sys
import tempfile

import cv2
import numpy as np
from skimage import filters, measure

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "bench", "common"))
from benchutil import median_seconds  # noqa: E402

SIZE = 4096


def blob_image(count=10000, seed=5):
    """Discs and ellipses of radius 2 to 24 on a noisy background."""
    rng = np.random.default_rng(seed)
    mask = np.zeros((SIZE, SIZE), bool)
    for _ in range(count):
        cx, cy = rng.uniform(0, SIZE, 2)
        a = rng.choice([2.5, 5, 9, 16, 24]) * rng.uniform(0.7, 1.0)
        b = a * rng.uniform(0.5, 1.0)
        t = rng.uniform(0, np.pi)
        x0, x1 = int(max(cx - a - 1, 0)), int(min(cx + a + 2, SIZE))
        y0, y1 = int(max(cy - a - 1, 0)), int(min(cy + a + 2, SIZE))
        yy, xx = np.mgrid[y0:y1, x0:x1] + 0.5
        u = (xx - cx) * np.cos(t) + (yy - cy) * np.sin(t)
        v = -(xx - cx) * np.sin(t) + (yy - cy) * np.cos(t)
        mask[y0:y1, x0:x1] |= (u / a) ** 2 + (v / b) ** 2 <= 1
    image = np.where(mask, 180, 40) + rng.normal(0, 10, mask.shape)
    return np.clip(np.rint(image), 0, 255).astype(np.uint8)


def skimage_pipeline(image):
    labels = measure.label(image > filters.threshold_otsu(image), connectivity=2)
    table = measure.regionprops_table(labels, properties=("area", "centroid", "bbox", "perimeter"))
    return len(table["area"])


def opencv_pipeline(image):
    _, mask = cv2.threshold(image, 0, 255, cv2.THRESH_BINARY + cv2.THRESH_OTSU)
    count, _, _, _ = cv2.connectedComponentsWithStats(mask, connectivity=8)
    return count - 1  # label 0 is the background


def region_pipeline(path):
    """Runs _segment.tcl in wish on a private display; returns its medians."""
    env = dict(os.environ)
    env.setdefault("TOOLKIT_LIB_DIR", os.path.join(ROOT, "build-bench", "lib"))
    out = subprocess.run(["sh", os.path.join(ROOT, "tests", "with-xvfb.sh"), "wish8.6",
                          os.path.join(HERE, "_segment.tcl"), path],
                         env=env, check=True, capture_output=True, text=True).stdout
    words = out.split()
    return float(words[0]), int(words[1])


def main():
    cv2.setNumThreads(1)
    image = blob_image()
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "blobs.pgm")
        with open(path, "wb") as f:
            f.write(b"P5\n%d %d\n255\n" % (SIZE, SIZE))
            f.write(image.tobytes())
        ours, our_count = region_pipeline(path)
    sk = median_seconds(lambda: skimage_pipeline(image))
    cv = median_seconds(lambda: opencv_pipeline(image))
    sk_count, cv_count = skimage_pipeline(image), opencv_pipeline(image)
    print("BENCH segment skimage %.6f -" % sk)
    print("BENCH segment opencv %.6f skimage" % cv)
    print("BENCH segment region %.6f skimage" % ours)
    print("# particles: region %d, skimage %d, opencv %d" % (our_count, sk_count, cv_count))
    print("# region / skimage %.3f, region / opencv %.3f" % (ours / sk, ours / cv))


if __name__ == "__main__":
    main()
