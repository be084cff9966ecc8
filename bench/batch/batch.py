"""The batch runner on 200 files of 1024 x 1024 uint16 with the demo
threshold -> particles -> shape recipe, in one run:

  tclsh     the recipe's analyse called in a loop in one plain tclsh (what
            the recipe itself costs; the reference of the overhead group)
  j1, j2    imagetoolkit batch -j 1 and -j 2 (end to end: workers started,
            files read, table written)
  python    the same pipeline as a Python loop: tifffile.imread,
            threshold_otsu, label, regionprops_table (shape and intensity)
  nothing   imagetoolkit batch -j 1 with a recipe that does nothing: the
            runner's own cost per file

Prints BENCH lines for bench/common/report.py and a summary: throughput of
-j 2 over -j 1, the runner's overhead per file (j1 minus tclsh, and the
empty recipe), and the Python loop over -j 2.

    /usr/bin/python3 bench/batch/batch.py
IMAGETOOLKIT names the program (default build-bench/bin/imagetoolkit),
BENCH_BATCH_FILES the file count (200), BENCH_RUNS the repetitions (the
median of 3 here by default: one repetition of the Python loop takes
minutes).
"""
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
import tifffile
from skimage.filters import threshold_otsu
from skimage.measure import label, regionprops_table

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "bench", "common"))
from benchutil import median_seconds  # noqa: E402

PROGRAM = os.environ.get("IMAGETOOLKIT", os.path.join(ROOT, "build-bench", "bin", "imagetoolkit"))
LIB = os.environ.get("TOOLKIT_LIB_DIR", os.path.join(os.path.dirname(os.path.dirname(PROGRAM)), "lib"))
RECIPE = os.path.join(ROOT, "demo", "recipes", "particles.tcl")
FILES = int(os.environ.get("BENCH_BATCH_FILES", "200"))
RUNS = int(os.environ.get("BENCH_RUNS", "3"))
SIZE = 1024


def make_files(folder):
    """FILES images (10 distinct ones, each written FILES / 10 times) of
    about 400 discs of radius 3 to 9 on a noisy background."""
    rng = np.random.default_rng(11)
    yy, xx = np.mgrid[:SIZE, :SIZE]
    images = []
    for _ in range(10):
        image = rng.normal(1000, 80, (SIZE, SIZE))
        for _ in range(400):
            y, x = rng.integers(0, SIZE, 2)
            r = rng.integers(3, 10)
            y0, y1, x0, x1 = max(0, y - r), min(SIZE, y + r + 1), max(0, x - r), min(SIZE, x + r + 1)
            disc = (yy[y0:y1, x0:x1] - y) ** 2 + (xx[y0:y1, x0:x1] - x) ** 2 <= r * r
            image[y0:y1, x0:x1][disc] += 3000
        images.append(np.clip(image, 0, 65535).astype(np.uint16))
    paths = []
    for i in range(FILES):
        path = os.path.join(folder, "img%04d.tif" % i)
        tifffile.imwrite(path, images[i % 10])
        paths.append(path)
    return paths


def batch(folder, recipe, jobs, out):
    subprocess.run([PROGRAM, "batch", recipe, folder, "-o", out, "-j", str(jobs), "--quiet"],
                   check=True)


def tclsh_loop(folder, work):
    script = os.path.join(work, "loop.tcl")
    with open(script, "w") as f:
        f.write("""
lappend auto_path {%s}
source {%s}
source {%s}
foreach path [lsort [glob -directory {%s} *.tif]] { analyse $path }
""" % (LIB, os.path.join(ROOT, "batch", "recipe.tcl"), RECIPE, folder))
    subprocess.run(["tclsh8.6", script], check=True)


def python_loop(paths):
    count = 0
    for path in paths:
        image = tifffile.imread(path)
        labels = label(image > threshold_otsu(image))
        table = regionprops_table(labels, intensity_image=image, properties=(
            "area", "perimeter", "centroid", "bbox", "major_axis_length", "minor_axis_length",
            "orientation", "feret_diameter_max", "solidity", "mean_intensity", "min_intensity",
            "max_intensity"))
        count += len(table["area"])
    return count


def main():
    with tempfile.TemporaryDirectory() as work:
        folder = os.path.join(work, "data")
        os.makedirs(folder)
        paths = make_files(folder)
        nothing = os.path.join(work, "nothing.tcl")
        with open(nothing, "w") as f:
            f.write("proc analyse {path} { return {} }\n")
        out = os.path.join(work, "out.csv")
        tclsh = median_seconds(lambda: tclsh_loop(folder, work), RUNS)
        j1 = median_seconds(lambda: batch(folder, RECIPE, 1, out), RUNS)
        j2 = median_seconds(lambda: batch(folder, RECIPE, 2, out), RUNS)
        empty = median_seconds(lambda: batch(folder, nothing, 1, out), RUNS)
        python = median_seconds(lambda: python_loop(paths), RUNS)
        batch(folder, RECIPE, 2, out)
        with open(out) as f:
            rows = sum(1 for _ in f) - 1
    print("BENCH batch-workers j1 %.6f -" % j1)
    print("BENCH batch-workers j2 %.6f j1" % j2)
    print("BENCH batch-overhead tclsh %.6f -" % tclsh)
    print("BENCH batch-overhead j1 %.6f tclsh" % j1)
    print("BENCH batch-overhead nothing %.6f tclsh" % empty)
    print("BENCH batch-python python %.6f -" % python)
    print("BENCH batch-python j2 %.6f python" % j2)
    print("# %d files, %d particle rows; cores %d" % (FILES, rows, os.cpu_count()))
    print("# throughput -j 2 / -j 1: %.2fx" % (j1 / j2))
    print("# overhead per file: j1 - tclsh loop %.1f ms; empty recipe %.1f ms"
          % ((j1 - tclsh) / FILES * 1e3, empty / FILES * 1e3))
    print("# python loop / batch -j 2: %.2fx" % (python / j2))


if __name__ == "__main__":
    main()
