"""Image arithmetic on a 2048 x 2048 uint16 image: `process math` against
numpy computing the same definition (float64, then the saturating cast) and
against OpenCV's saturating cv2.add / cv2.divide (1 thread and default):

  add       image + image, uint16 result
  divide    image / 3.0, uint16 result (rounded)
  convert   uint16 -> uint8 with -scale auto

Prints BENCH lines (numpy the reference of each group) and the toolkit's
peak memory beyond its input. The toolkit runs in tclsh (_mathbench.tcl).

    /usr/bin/python3 bench/process/math.py
"""
import os
import sys
import tempfile

import cv2
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "bench", "common"))
from benchutil import median_seconds  # noqa: E402
from _process import mathbench as toolkit  # noqa: E402

SIZE = 2048


def saturate_u16(v):
    return np.clip(np.sign(v) * np.floor(np.abs(v) + 0.5), 0, 65535).astype(np.uint16)


def main():
    rng = np.random.default_rng(2)
    image = rng.integers(0, 40000, (SIZE, SIZE), dtype=np.uint16)
    groups = {
        "add": (["math", "%IMG%", "add", "%IMG%"],
                lambda: saturate_u16(image.astype(np.float64) + image),
                lambda: cv2.add(image, image)),
        "divide": (["math", "%IMG%", "divide", "3"],
                   lambda: saturate_u16(image.astype(np.float64) / 3.0),
                   lambda: cv2.divide(image, 3.0)),
        "convert": (["convert", "%IMG%", "-type", "uint8", "-scale", "auto"],
                    lambda: np.clip(np.floor((image - float(image.min())) * (255.0 / (
                        float(image.max()) - float(image.min()))) + 0.5), 0, 255).astype(np.uint8),
                    lambda: cv2.normalize(image, None, 0, 255, cv2.NORM_MINMAX, cv2.CV_8U)),
    }
    memory = []
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "image.raw")
        image.tofile(path)
        for group, (words, numpy_case, cv2_case) in groups.items():
            print(f"BENCH\t{group}\tnumpy\t{median_seconds(numpy_case):.6f}\t-")
            for threads in (1, 2):
                seconds, kb = toolkit(path, threads, words)
                print(f"BENCH\t{group}\tprocess {threads} thread(s)\t{seconds:.6f}\tnumpy")
                memory.append(f"{group} {threads}: {kb / 1024:.1f} MiB")
            cv2.setNumThreads(1)
            print(f"BENCH\t{group}\tcv2 1 thread\t{median_seconds(cv2_case):.6f}\tnumpy")
            cv2.setNumThreads(-1)
            print(f"BENCH\t{group}\tcv2 default\t{median_seconds(cv2_case):.6f}\tnumpy")
    print("# peak memory beyond the input (uint16 result 8 MiB, uint8 4 MiB): " + ", ".join(memory))


if __name__ == "__main__":
    main()
