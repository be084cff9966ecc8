"""Shared by the process benchmarks: the 2048 x 2048 test images, the
toolkit's timings through _rank.tcl and _mathbench.tcl, and BENCH lines."""
import os
import subprocess
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "bench", "common"))
from benchutil import RUNS, median_seconds  # noqa: E402,F401

SIZE = 2048
THREADS = os.cpu_count() or 1


def images():
    """A noisy 12-bit micrograph-like uint16 image and its float32 copy."""
    rng = np.random.default_rng(7)
    yy, xx = np.mgrid[0:SIZE, 0:SIZE]
    base = 800 + 600 * np.sin(xx / 150.0) * np.cos(yy / 190.0)
    u16 = np.clip(base + rng.normal(0, 120, (SIZE, SIZE)), 0, 4095).astype(np.uint16)
    return {"uint16": u16, "float32": u16.astype(np.float32)}


def toolkit(image, words, threads):
    """(median seconds, peak growth in MB) of `process WORDS` in tclsh."""
    with tempfile.NamedTemporaryFile(suffix=".raw") as raw:
        image.astype(image.dtype.newbyteorder("<")).tofile(raw.name)
        env = dict(os.environ)
        env.setdefault("TOOLKIT_LIB_DIR", os.path.join(ROOT, "build-bench", "lib"))
        out = subprocess.run(["tclsh", os.path.join(HERE, "_rank.tcl"), raw.name,
                              str(image.dtype), str(threads)] + words,
                             env=env, check=True, capture_output=True, text=True).stdout
    seconds, grown = out.split()
    return float(seconds), int(grown) / 1024.0


def mathbench(path, threads, words, runs=RUNS):
    """(median seconds, peak growth in kB) of `process WORDS` on the uint16
    raw file `path` through _mathbench.tcl (%IMG% in WORDS is the image)."""
    env = dict(os.environ)
    env.setdefault("TOOLKIT_LIB_DIR", os.path.join(ROOT, "build-bench", "lib"))
    out = subprocess.run(["tclsh", os.path.join(HERE, "_mathbench.tcl"), path, str(SIZE),
                          str(SIZE), "uint16", str(threads), str(runs)] + words,
                         env=env, check=True, capture_output=True, text=True).stdout.split()
    return float(out[0]), int(out[1])


def bench(group, case, seconds, reference):
    print("BENCH\t%s\t%s\t%.6f\t%s" % (group, case, seconds, reference), flush=True)
