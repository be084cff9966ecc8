"""Median filters on 2048 x 2048 uint16 and float32 images: `process
median` (one thread and the default threads) against cv2.medianBlur (3 x 3
and 5 x 5, one thread and its default threads; the reference) and, for the
radius-5 disk, scipy.ndimage.median_filter (the reference). Prints BENCH
lines and, on standard error, the peak memory each toolkit run added
beyond its input (the result is 8 MB for uint16, 16 MB for float32).

    /usr/bin/python3 bench/process/rank.py
"""
import sys

import cv2
import scipy.ndimage as ndi
from skimage.morphology import disk

from _process import THREADS, bench, images, median_seconds, toolkit


def main():
    for name, image in images().items():
        for size in (3, 5):
            group = "median %dx%d %s" % (size, size, name)
            cv2.setNumThreads(1)
            bench(group, "cv2.medianBlur 1 thread", median_seconds(lambda: cv2.medianBlur(image, size)), "-")
            cv2.setNumThreads(THREADS)
            bench(group, "cv2.medianBlur %d threads" % THREADS,
                  median_seconds(lambda: cv2.medianBlur(image, size)), "cv2.medianBlur 1 thread")
            for threads in (1, THREADS):
                seconds, grown = toolkit(image, ["median", "-radius", str(size // 2), "-shape", "square"], threads)
                bench(group, "process median %d threads" % threads, seconds, "cv2.medianBlur 1 thread")
                print("memory %s, %d threads: +%.1f MB" % (group, threads, grown), file=sys.stderr)
        group = "median disk 5 %s" % name
        bench(group, "scipy median_filter", median_seconds(lambda: ndi.median_filter(image, footprint=disk(5)), runs=1), "-")
        for threads in (1, THREADS):
            seconds, grown = toolkit(image, ["median", "-radius", "5"], threads)
            bench(group, "process median %d threads" % threads, seconds, "scipy median_filter")
            print("memory %s, %d threads: +%.1f MB" % (group, threads, grown), file=sys.stderr)


if __name__ == "__main__":
    main()
