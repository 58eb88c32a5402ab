#!/usr/bin/env python3
"""The Python package against the yotsync tool on the same simulated devices,
in one run and in interleaved rounds (a timed program, not a test):

  download   download_many of DEVICES devices x LINES lines against
             `yotsync download --hosts`, wall time of each
  upload     upload_many of the same devices with timeout=30 (how many
             report timed_out) against `yotsync upload --hosts`
  clear      clear_many of the same devices against `yotsync clear --hosts`
  parse      parse() of an upload file of RECORDS records, iterated to its
             end in a child interpreter, against `yotsync parse -o /dev/null`:
             wall time and peak resident memory of each process

    python3 bench/python_vs_tool.py [--package DIR] [--devices N] [--lines N]
                                    [--records N] [--rounds N]

The devices are one `yotsync device --count N` process on 127.0.0.1. Both
sides use build/linux's library (YOTSYNC_LIBRARY) and tool (YOTSYNC_TOOL);
--package names the folder holding the yotsync package to time (default
bindings/python), so that an older copy of the package can be timed on the
same devices and library. Only the calls every version has are used.
What limits each figure: one machine runs the devices, the tool or the
package, so the wall times include the simulator's share of the CPU,
equally for both sides.
"""

from __future__ import annotations

import argparse
import os
import re
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path
from typing import Any, Dict, List, Tuple

REPO = Path(__file__).resolve().parents[1]
LIBRARY = Path(os.environ.get("YOTSYNC_LIBRARY", REPO / "build/linux/libyotsync.so.0"))
TOOL = Path(os.environ.get("YOTSYNC_TOOL", REPO / "build/linux/yotsync"))

# /usr/bin/time reports each process's own peak: a child of this (large)
# process would otherwise inherit its peak through fork and exec.
TIME = ["/usr/bin/time", "-f", "peak %M"]

PARSE_CHILD = """
import sys, time, warnings
sys.path.insert(0, sys.argv[1])
import yotsync
warnings.simplefilter("ignore")
start = time.perf_counter()
count = 0
for record in yotsync.parse(sys.argv[2], "PLU"):
    count += 1
print(count, time.perf_counter() - start)
"""


def peak_of(stderr: str) -> int:
    """The peak resident kilobytes /usr/bin/time wrote last."""
    return int(re.findall(r"^peak (\d+)$", stderr, re.M)[-1])


def start_devices(count: int, data: Path) -> Tuple[subprocess.Popen, List[int]]:
    process = subprocess.Popen([str(TOOL), "device", "--count", str(count), "--data", str(data),
                                "--idle-timeout", "120"],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    assert process.stdout is not None
    ports: List[int] = []
    while len(ports) < count:
        line = process.stdout.readline()
        if not line:
            raise RuntimeError("the devices did not start")
        ports += [int(p) for p in re.findall(r"127\.0\.0\.1:(\d+)", line)]
    # Read on, so that its pipe never fills.
    output = process.stdout
    threading.Thread(target=lambda: output.read(), daemon=True).start()
    return process, ports


def run_tool(arguments: List[str]) -> Tuple[float, int, int]:
    """Wall seconds, exit code and peak resident kilobytes of one tool run."""
    start = time.perf_counter()
    run = subprocess.run(TIME + [str(TOOL)] + arguments, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True)
    return time.perf_counter() - start, run.returncode, peak_of(run.stderr)


def main() -> int:
    options = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    options.add_argument("--package", default=str(REPO / "bindings/python"))
    options.add_argument("--devices", type=int, default=1000)
    options.add_argument("--lines", type=int, default=1000)
    options.add_argument("--records", type=int, default=100_000)
    options.add_argument("--rounds", type=int, default=3)
    args = options.parse_args()
    os.environ["YOTSYNC_LIBRARY"] = str(LIBRARY)
    sys.path.insert(0, args.package)
    import yotsync  # the package timed

    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 65536)), hard))
    work = Path(tempfile.mkdtemp(prefix="python-vs-tool-"))
    figures: Dict[str, List[Any]] = {k: [] for k in ("download", "upload", "clear", "parse")}
    devices = None
    try:
        plu = work / "plu.txt"
        with yotsync.DataPack("PLU") as pack, yotsync.Record("PLU") as item:
            for number in range(1, args.lines + 1):
                pack.push(item.reset("PLU").set(2, number).set(4, f"苹果{number}")
                          .set(6, "2.49"))
            pack.save(str(plu))
        devices, ports = start_devices(args.devices, work / "devices")
        targets = [("127.0.0.1", port) for port in ports]
        hosts = work / "hosts.txt"
        hosts.write_text("".join(f"127.0.0.1:{port}\n" for port in ports))
        (work / "up").mkdir()
        (work / "tool-up").mkdir()

        with yotsync.Agent() as agent:
            for round_number in range(args.rounds):
                # download: the package, then the tool, on the same devices
                start = time.perf_counter()
                results = agent.download_many(targets, str(plu), "PLU")
                package_seconds = time.perf_counter() - start
                package_ok = sum(1 for r in results if r.ok)
                tool_seconds, code, _ = run_tool(["download", "--hosts", str(hosts), "--category",
                                                  "PLU", "--quiet", str(plu)])
                figures["download"].append((package_seconds, package_ok, tool_seconds, code))

                # upload with a 30 s time-out
                uploads = {t: str(work / "up" / f"{t[1]}.txt") for t in targets}
                start = time.perf_counter()
                results = agent.upload_many(uploads, "PLU", timeout=30)
                package_seconds = time.perf_counter() - start
                timed_out = sum(1 for r in results if r.timed_out)
                package_ok = sum(1 for r in results if r.ok)
                longest = max(r.seconds for r in results)
                tool_seconds, code, _ = run_tool(["upload", "--hosts", str(hosts), "--category",
                                                  "PLU", "--quiet", "--timeout", "30",
                                                  str(work / "tool-up" / "up.txt")])
                figures["upload"].append((package_seconds, package_ok, timed_out, longest,
                                          tool_seconds, code))
                # clear
                start = time.perf_counter()
                results = agent.clear_many(targets, "PLU")
                package_seconds = time.perf_counter() - start
                package_ok = sum(1 for r in results if r.ok)
                tool_seconds, code, _ = run_tool(["clear", "--hosts", str(hosts), "--category",
                                                  "PLU", "--quiet"])
                figures["clear"].append((package_seconds, package_ok, tool_seconds, code))
                print(f"round {round_number + 1}: download {figures['download'][-1]}, "
                      f"upload {figures['upload'][-1]}, clear {figures['clear'][-1]}", flush=True)

        # parse: one upload file repeated to RECORDS records
        one = (work / "up" / f"{ports[0]}.txt").read_bytes()
        lines = one.splitlines(keepends=True)
        big = work / "big.txt"
        with open(big, "wb") as out:
            written = 0
            while written < args.records:
                part = lines[:args.records - written]
                out.write(b"".join(part))
                written += len(part)
        for _ in range(args.rounds):
            start = time.perf_counter()
            child = subprocess.run(TIME + [sys.executable, "-c", PARSE_CHILD, args.package,
                                           str(big)], capture_output=True, text=True, check=True)
            wall = time.perf_counter() - start
            count, seconds = child.stdout.split()
            peak = peak_of(child.stderr)
            tool_seconds, code, tool_peak = run_tool(["parse", "--category", "PLU", "-o",
                                                      "/dev/null", str(big)])
            figures["parse"].append((int(count), wall, float(seconds), int(peak), tool_seconds,
                                     code, tool_peak))
            print(f"parse {figures['parse'][-1]}", flush=True)
    finally:
        if devices is not None:
            devices.terminate()
            devices.wait()
        shutil.rmtree(work, ignore_errors=True)

    median = statistics.median
    d = figures["download"]
    u = figures["upload"]
    p = figures["parse"]
    print()
    print(f"package: {args.package}")
    print(f"download_many {args.devices} x {args.lines}: package {median(x[0] for x in d):.2f} s "
          f"({min(x[1] for x in d)} ok), tool {median(x[2] for x in d):.2f} s "
          f"(exit {max(x[3] for x in d)}): {median(x[0] for x in d) / median(x[2] for x in d):.2f}x")
    print(f"upload_many {args.devices}, timeout=30: package {median(x[0] for x in u):.2f} s "
          f"({min(x[1] for x in u)} ok, {max(x[2] for x in u)} timed out, longest Result.seconds "
          f"{max(x[3] for x in u):.2f}), tool {median(x[4] for x in u):.2f} s "
          f"(exit {max(x[5] for x in u)}): {median(x[0] for x in u) / median(x[4] for x in u):.2f}x")
    c = figures["clear"]
    print(f"clear_many {args.devices}: package {median(x[0] for x in c):.2f} s "
          f"({min(x[1] for x in c)} ok), tool {median(x[2] for x in c):.2f} s "
          f"(exit {max(x[3] for x in c)}): {median(x[0] for x in c) / median(x[2] for x in c):.2f}x")
    print(f"parse {p[0][0]} records: package {median(x[1] for x in p):.2f} s wall "
          f"({median(x[2] for x in p):.2f} s iterating), peak {max(x[3] for x in p) / 1024:.1f} MB; "
          f"tool {median(x[4] for x in p):.2f} s, peak {max(x[6] for x in p) / 1024:.1f} MB: "
          f"{median(x[1] for x in p) / median(x[4] for x in p):.2f}x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
