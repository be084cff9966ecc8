"""Background subtraction on a 2048 x 2048 uint16 image with uneven
illumination, radius 50:

  ball        process background -method ball (1 thread, 2 threads)
  paraboloid  process background -method paraboloid (1 thread, 2 threads)
  skimage     skimage.restoration.rolling_ball(radius=50), its default
              threads; timed on a 512 x 512 crop and scaled by 16 (its cost
              is per pixel: about 10^4 operations each, whatever the content)
  cv2         cv2.erode with a 101 x 101 elliptic kernel (a flat erosion,
              not the ball: OpenCV has no rolling ball), 1 thread and default

Prints BENCH lines (skimage the reference) and the toolkit's peak memory
beyond its input. The toolkit's cases run in tclsh (_mathbench.tcl).

    /usr/bin/python3 bench/process/background.py
"""
import os
import sys
import tempfile
import time

import cv2
import numpy as np
from skimage.restoration import rolling_ball

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "bench", "common"))
from benchutil import median_seconds  # noqa: E402
from _process import mathbench as toolkit  # noqa: E402

SIZE, RADIUS = 2048, 50


def cells_image(seed=11):
    rng = np.random.default_rng(seed)
    yy, xx = np.mgrid[0:SIZE, 0:SIZE]
    light = 800 + 600 * np.exp(-((xx - 700) ** 2 + (yy - 1300) ** 2) / (2 * 900.0 ** 2))
    cells = np.zeros((SIZE, SIZE))
    for cx, cy in rng.uniform(0, SIZE, (200, 2)):
        r = rng.uniform(10, 25)
        x0, x1 = int(max(cx - r, 0)), int(min(cx + r + 1, SIZE))
        y0, y1 = int(max(cy - r, 0)), int(min(cy + r + 1, SIZE))
        sub = (xx[y0:y1, x0:x1] - cx) ** 2 + (yy[y0:y1, x0:x1] - cy) ** 2 <= r * r
        cells[y0:y1, x0:x1] += 3000 * sub
    return np.clip(light + cells + rng.normal(0, 40, cells.shape), 0, 65535).astype(np.uint16)


def main():
    image = cells_image()
    crop = image[:512, :512]
    start = time.perf_counter()
    rolling_ball(crop, radius=RADIUS)
    skimage_seconds = (time.perf_counter() - start) * (SIZE / 512) ** 2
    kernel = cv2.getStructuringElement(cv2.MORPH_ELLIPSE, (2 * RADIUS + 1, 2 * RADIUS + 1))
    cv2.setNumThreads(1)
    cv2_one = median_seconds(lambda: cv2.erode(image, kernel))
    cv2.setNumThreads(-1)
    cv2_default = median_seconds(lambda: cv2.erode(image, kernel))
    rows = [("skimage (512^2 x 16)", skimage_seconds, "-")]
    memory = []
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "cells.raw")
        image.tofile(path)
        for method in ("ball", "paraboloid"):
            for threads in (1, 2):
                seconds, kb = toolkit(path, threads, ["background", "%IMG%", "-radius",
                                                      str(RADIUS), "-method", method])
                rows.append((f"{method} {threads} thread(s)", seconds, "skimage (512^2 x 16)"))
                memory.append(f"{method} {threads}: {kb / 1024:.1f} MiB")
    rows += [("cv2.erode flat ellipse 1 thread", cv2_one, "skimage (512^2 x 16)"),
             ("cv2.erode flat ellipse default", cv2_default, "skimage (512^2 x 16)")]
    for name, seconds, reference in rows:
        print(f"BENCH\tbackground\t{name}\t{seconds:.6f}\t{reference}")
    for name, seconds, _ in rows[1:]:
        print(f"# {name}: {skimage_seconds / seconds:.1f}x faster than skimage")
    print("# peak memory beyond the input (result 8 MiB): " + ", ".join(memory))


if __name__ == "__main__":
    main()
