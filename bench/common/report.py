#!/usr/bin/env python3
"""Prints the benchmark table: median time of every case and its ratio to
the reference case of its group, from the BENCH lines on standard input
(see bench/common/bench.tcl) and Google Benchmark JSON files named as arguments.

Google Benchmark names are "group/case"; the case whose label is "ref" (set
with state.SetLabel("ref")) is the group's reference, or a label
"ref=<case>" names it."""
import json
import sys
from collections import OrderedDict


def read_bench_lines(stream, groups):
    for line in stream:
        parts = line.rstrip("\n").split("\t")
        if len(parts) != 5 or parts[0] != "BENCH":
            continue
        _, group, case, seconds, ref = parts
        groups.setdefault(group, OrderedDict())[case] = (float(seconds), ref)


def read_gbench(path, groups):
    with open(path) as f:
        benchmarks = json.load(f).get("benchmarks", [])
    # With repetitions the medians stand for the runs; without, the runs do.
    has_medians = any(b.get("aggregate_name") == "median" for b in benchmarks)
    wanted = "median" if has_medians else None
    for b in benchmarks:
        if b.get("aggregate_name") != wanted:
            continue
        name = b.get("run_name", b["name"])
        group, _, case = name.partition("/")
        if not case:
            group, case = "gbench", name
        unit = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b.get("time_unit", "ns")]
        seconds = b["real_time"] * unit
        label = b.get("label", "")
        ref = "-" if label == "ref" else (label[4:] if label.startswith("ref=") else "")
        groups.setdefault(group, OrderedDict())[case] = (seconds, ref)


def fmt_time(s):
    if s >= 1:
        return f"{s:9.3f} s "
    if s >= 1e-3:
        return f"{s * 1e3:9.3f} ms"
    if s >= 1e-6:
        return f"{s * 1e6:9.3f} us"
    return f"{s * 1e9:9.3f} ns"


def main():
    groups = OrderedDict()
    if not sys.stdin.isatty():
        read_bench_lines(sys.stdin, groups)
    for path in sys.argv[1:]:
        read_gbench(path, groups)
    width = max([len(c) for g in groups.values() for c in g] + [10])
    for group, cases in groups.items():
        refs = [c for c, (_, r) in cases.items() if r == "-"]
        print(f"\n{group}")
        print(f"  {'case':<{width}}  {'median':>12}  {'ratio':>8}")
        for case, (seconds, ref) in cases.items():
            base = ref if ref not in ("", "-") else (refs[0] if refs else None)
            ratio = ""
            if base in cases and cases[base][0] > 0:
                ratio = f"{seconds / cases[base][0]:7.2f}x"
            mark = " (reference)" if ref == "-" else ""
            print(f"  {case:<{width}}  {fmt_time(seconds)}  {ratio:>8}{mark}")


if __name__ == "__main__":
    main()
