#!/usr/bin/env python3
"""One Google Benchmark program run against two builds of libyotsync in
interleaved rounds: each round runs the program once with the library it was
built with ("new") and once with another build's (LD_LIBRARY_PATH, "old"),
in alternating order, so both meet the same load. The yardstick benchmarks
(which do not call the library) run in both; every benchmark's wall time is
divided by the yardstick's of the same run.

  bench/library_rounds.py PROGRAM OLD_LIBRARY_FOLDER YARDSTICK [ROUNDS] [FILTER]
    PROGRAM             e.g. build/bench/parser_bench
    OLD_LIBRARY_FOLDER  the folder holding the other build's libyotsync.so.0
    YARDSTICK           the yardstick benchmark's name (e.g. BM_GetlineYardstick)
    ROUNDS              rounds (default 5)
    FILTER              --benchmark_filter (default: all)

Prints each round's times and ratios, then per build and benchmark the median
and the spread (lowest, highest) of the time and of the ratio
(yardstick time / benchmark time: 1 is the yardstick's speed).
"""
import json
import os
import statistics
import subprocess
import sys


def run(program, library, bench_filter):
    env = dict(os.environ)
    if library:
        env["LD_LIBRARY_PATH"] = library
    args = [program, "--benchmark_format=json"]
    if bench_filter:
        args.append("--benchmark_filter=" + bench_filter)
    out = subprocess.run(args, env=env, check=True, capture_output=True, text=True).stdout
    times = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("error_occurred"):
            sys.exit("%s: %s" % (b["name"], b.get("error_message")))
        times[b["name"]] = b["real_time"]
    return times


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    program, old_lib, yardstick = sys.argv[1:4]
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 5
    bench_filter = sys.argv[5] if len(sys.argv) > 5 else ""
    results = {"new": [], "old": []}
    for r in range(rounds):
        order = [("new", ""), ("old", old_lib)]
        if r % 2:
            order.reverse()
        for build, library in order:
            times = run(program, library, bench_filter)
            yard = next((t for n, t in times.items() if n.startswith(yardstick)), None)
            results[build].append((times, yard))
            shown = ", ".join("%s %.2f%s" % (n, t, "" if yard is None else " (%.2f)" % (yard / t))
                              for n, t in times.items())
            print("round %d %s: %s" % (r + 1, build, shown), flush=True)
    for build in ("new", "old"):
        names = results[build][0][0].keys()
        for name in names:
            ts = [times[name] for times, _ in results[build]]
            ratios = [yard / times[name] for times, yard in results[build] if yard is not None]
            line = "%s %-40s median %8.2f (%.2f..%.2f)" % (build, name, statistics.median(ts),
                                                          min(ts), max(ts))
            if ratios:
                line += "  yardstick/it median %.3f (%.3f..%.3f)" % (
                    statistics.median(ratios), min(ratios), max(ratios))
            print(line)


if __name__ == "__main__":
    main()
