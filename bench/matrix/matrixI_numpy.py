#!/usr/bin/env python3
"""numpy's savetxt and loadtxt on the 2000 x 2000 integer matrix of
bench/matrix/matrixI_bench.cpp (same values, same text format "%d " per element and
"\\n" per row), as the references of the matrixI_write and matrixI_read
groups. Prints BENCH lines for bench/common/report.py."""
import os
import tempfile

import numpy as np

from benchutil import median_seconds

SIZE = 2000


def make_matrix():
    k = np.arange(SIZE * SIZE, dtype=np.uint64)
    h = (k * np.uint64(2654435761)) & np.uint64(0xFFFFFFFF)
    return ((h % np.uint64(200001)).astype(np.int64) - 100000).astype(np.int32).reshape(SIZE, SIZE)


def main():
    a = make_matrix()
    fd, path = tempfile.mkstemp(suffix=".txt")
    os.close(fd)
    try:
        # A single format with an empty delimiter gives "%d %d ... %d \n".
        write = median_seconds(lambda: np.savetxt(path, a, fmt="%d ", delimiter=""))
        print(f"BENCH\tmatrixI_write\tnumpy_savetxt\t{write:.6f}\t-", flush=True)
        read = median_seconds(lambda: np.loadtxt(path, dtype=np.int32))
        assert np.array_equal(np.loadtxt(path, dtype=np.int32), a)
        print(f"BENCH\tmatrixI_read\tnumpy_loadtxt\t{read:.6f}\t-", flush=True)
        print(f"# matrixI text file: {os.path.getsize(path)} bytes", flush=True)
    finally:
        os.remove(path)


if __name__ == "__main__":
    main()
