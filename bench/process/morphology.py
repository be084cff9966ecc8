"""Grey opening with a radius-15 disk on 2048 x 2048 uint16 and float32
images: `process morphology -op open` (one thread and the default threads)
against cv2.morphologyEx(MORPH_OPEN) with the 31 x 31 elliptic element
(one thread, the reference, and its default threads) and
scipy.ndimage.grey_opening. The elliptic element differs slightly from the
disk: compare times, not results. Prints BENCH lines and, on standard
error, the peak memory each toolkit run added beyond its input (the result
is 8 MB for uint16, 16 MB for float32; the opening holds one more plane).

    /usr/bin/python3 bench/process/morphology.py
"""
import sys

import cv2
import scipy.ndimage as ndi
from skimage.morphology import disk

from _process import THREADS, bench, images, median_seconds, toolkit


def main():
    ellipse = cv2.getStructuringElement(cv2.MORPH_ELLIPSE, (31, 31))
    for name, image in images().items():
        group = "open disk 15 %s" % name
        cv2.setNumThreads(1)
        bench(group, "cv2.morphologyEx 1 thread",
              median_seconds(lambda: cv2.morphologyEx(image, cv2.MORPH_OPEN, ellipse)), "-")
        cv2.setNumThreads(THREADS)
        bench(group, "cv2.morphologyEx %d threads" % THREADS,
              median_seconds(lambda: cv2.morphologyEx(image, cv2.MORPH_OPEN, ellipse)),
              "cv2.morphologyEx 1 thread")
        bench(group, "scipy grey_opening",
              median_seconds(lambda: ndi.grey_opening(image, footprint=disk(15)), runs=1),
              "cv2.morphologyEx 1 thread")
        for threads in (1, THREADS):
            seconds, grown = toolkit(image, ["morphology", "-op", "open", "-radius", "15"], threads)
            bench(group, "process open %d threads" % threads, seconds, "cv2.morphologyEx 1 thread")
            print("memory %s, %d threads: +%.1f MB" % (group, threads, grown), file=sys.stderr)


if __name__ == "__main__":
    main()
