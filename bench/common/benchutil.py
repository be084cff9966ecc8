"""Helpers shared by the Python benchmarks that bench/run.sh runs."""
import os
import statistics
import time

RUNS = int(os.environ.get("BENCH_RUNS", "5"))


def median_seconds(action, runs=RUNS):
    """Median wall time of `runs` calls of action(), in seconds."""
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        action()
        times.append(time.perf_counter() - start)
    return statistics.median(times)
