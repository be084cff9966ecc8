#!/usr/bin/env python3
"""`process gaussian` and `process mean` on 2048 x 2048 uint16 and float32
images against OpenCV (one thread and its default threads) and
scipy.ndimage, all in this one process: the toolkit runs in the Tcl
interpreter that tkinter embeds (no display needed), so ratios come from
one run under one load.

Gaussian: sigma 2 and 10, OpenCV with ksize 2 int(4 sigma + 0.5) + 1 (the
same 4-sigma truncation) and BORDER_REFLECT (scipy's and our `reflect`).
Mean: radius 10, square against cv2.blur and scipy's uniform_filter, disk
against cv2.filter2D with the normalised disk.

Then peak memory: a child tclsh per case reports its peak resident size
while filtering, less its size before (the source loaded) and less the
result: the working memory, printed as `# memory` lines.

    TOOLKIT_LIB_DIR=build/lib python3 bench/process/linear_filters.py"""
import os
import subprocess
import sys
import tempfile
import tkinter

import cv2
import numpy as np
from scipy import ndimage
from skimage.morphology import disk

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from benchutil import median_seconds  # noqa: E402

SIZE = 2048
LIB = os.environ.get("TOOLKIT_LIB_DIR", os.path.join(os.path.dirname(__file__), "..", "..",
                                                     "build-bench", "lib"))
CORES = os.cpu_count() or 1


def report(group, case, seconds, reference):
    print(f"BENCH\t{group}\t{case}\t{seconds:.6f}\t{reference}", flush=True)


def ours(tcl, words, threads):
    tcl.eval(f"process threads {threads}")
    return median_seconds(lambda: tcl.eval(f"typedimage delete [process {words}]"))


def cv2_seconds(action, threads):
    cv2.setNumThreads(threads)
    return median_seconds(action)


def compare(tcl, group, words, cv2_action, cv2_name, scipy_action, scipy_name):
    reference = f"{cv2_name} ({CORES} threads)"
    report(group, f"process {words.split(' ', 2)[0]} (1 thread)", ours(tcl, words, 1), reference)
    report(group, f"process {words.split(' ', 2)[0]} ({CORES} threads)", ours(tcl, words, CORES),
           reference)
    report(group, f"{cv2_name} (1 thread)", cv2_seconds(cv2_action, 1), reference)
    report(group, reference, cv2_seconds(cv2_action, CORES), "-")
    if scipy_action is not None:
        report(group, scipy_name, median_seconds(scipy_action, runs=3), reference)


MEMORY_SCRIPT = r"""
set auto_path [linsert $auto_path 0 [lindex $argv 0]]
package require process
proc status {key} {
    set f [open /proc/self/status]
    regexp "$key:\\s+(\\d+)" [read $f] -> kB
    close $f
    return $kB
}
set img [typedimage create -file [lindex $argv 1] -format raw -width 2048 -height 2048 \
             -type [lindex $argv 2]]
process threads [lindex $argv 4]
# One run first, so that the threads' stacks and the allocator's arenas exist.
typedimage delete [process {*}[string map [list SRC $img] [lindex $argv 3]]]
set before [status VmRSS]
set f [open /proc/self/clear_refs w]; puts -nonewline $f 5; close $f
set out [process {*}[string map [list SRC $img] [lindex $argv 3]]]
puts [expr {[status VmHWM] - $before}]
"""


def working_memory(path, type_name, words, threads):
    """Peak kB while filtering, less the result's kB."""
    with tempfile.NamedTemporaryFile("w", suffix=".tcl", delete=False) as script:
        script.write(MEMORY_SCRIPT)
    try:
        out = subprocess.run(["tclsh", script.name, LIB, path, type_name, words, str(threads)],
                             capture_output=True, text=True, check=True).stdout
    finally:
        os.unlink(script.name)
    result_kb = SIZE * SIZE * np.dtype(type_name).itemsize // 1024
    return int(out.split()[-1]) - result_kb


def main():
    tcl = tkinter.Tcl()
    tcl.eval(f"set auto_path [linsert $auto_path 0 {{{os.path.abspath(LIB)}}}]")
    tcl.eval("package require process")
    rng = np.random.default_rng(24)
    memory = []
    with tempfile.TemporaryDirectory() as folder:
        for type_name in ("uint16", "float32"):
            pixels = (rng.random((SIZE, SIZE)) * 60000).astype(type_name)
            path = os.path.join(folder, type_name + ".raw")
            pixels.tofile(path)
            tcl.eval(f"set img [typedimage create -file {{{path}}} -format raw -width {SIZE} "
                     f"-height {SIZE} -type {type_name}]")
            for sigma in (2, 10):
                k = 2 * int(4 * sigma + 0.5) + 1
                words = f"gaussian $img -sigma {sigma}"
                compare(tcl, f"gaussian sigma {sigma} {type_name} {SIZE}x{SIZE}", words,
                        lambda: cv2.GaussianBlur(pixels, (k, k), sigma,
                                                 borderType=cv2.BORDER_REFLECT),
                        "cv2.GaussianBlur",
                        lambda: ndimage.gaussian_filter(pixels, sigma), "scipy gaussian_filter")
                memory.append((type_name, f"gaussian SRC -sigma {sigma}"))
            compare(tcl, f"mean square radius 10 {type_name} {SIZE}x{SIZE}",
                    "mean $img -radius 10",
                    lambda: cv2.blur(pixels, (21, 21), borderType=cv2.BORDER_REFLECT), "cv2.blur",
                    lambda: ndimage.uniform_filter(pixels, 21), "scipy uniform_filter")
            footprint = disk(10).astype(np.float32)
            footprint /= footprint.sum()
            compare(tcl, f"mean disk radius 10 {type_name} {SIZE}x{SIZE}",
                    "mean $img -radius 10 -shape disk",
                    lambda: cv2.filter2D(pixels, -1, footprint, borderType=cv2.BORDER_REFLECT),
                    "cv2.filter2D", None, None)
            memory.append((type_name, "mean SRC -radius 10"))
            memory.append((type_name, "mean SRC -radius 10 -shape disk"))
            tcl.eval("typedimage delete $img")
            for type_name_, words in [m for m in memory if m[0] == type_name]:
                for threads in (1, CORES):
                    kb = working_memory(path, type_name_, words, threads)
                    print(f"# memory {type_name_} {words} ({threads} threads): peak less source "
                          f"and result {kb} kB", flush=True)


if __name__ == "__main__":
    main()
