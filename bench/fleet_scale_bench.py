#!/usr/bin/env python3
"""The library's fleet at scale, through the yotsync tool and through the
Python package, on the same simulated devices (a timed program, not a test;
`make bench-fleet-scale` runs it):

  cap        a clear of 10,500 devices that answer after 2 s, every device
             allowed at once (--parallel 0, parallel=0): past the engine's
             10,000 connections the rest wait their turn; every device must
             be served at its first attempt (exit 1 otherwise)
  clear      a clear of 19,000 devices
  download   a download of 1,000 lines to each of 9,500 devices

    python3 bench/fleet_scale_bench.py [--runs cap,clear,download] [--rounds N]
                                      [--devices-cap N] [--devices-clear N]
                                      [--devices-download N] [--lines N]

Each run is made through the tool (`yotsync clear|download --hosts FILE
--parallel 0 --json FILE`) and through Python (`Agent().clear_many` /
`download_many` in a child interpreter), tool and Python interleaved round
by round; the medians are printed. Per run: wall seconds, devices or lines
per second, the peak resident memory of the process (VmHWM, via
/usr/bin/time), its CPU seconds, and the simulators' CPU over the run's wall
time (cores), so that it shows whether the devices bound the figure.

Every run is checked from both ends, and a run that fails a check makes the
program exit 1:
  - the host's result per device (the --json document's devices, Python's
    Results): ok, one attempt, close code 0, and for a download every line
    sent (count == total == lines);
  - the device's log (`yotsync device --log`): exactly one exchange of the
    run's command on each device, answered (a download is answered only after
    its end line arrived) and ended by the host's orderly close ("peer
    closed", not a reset), so each close came after the end line; for a
    download, every data line received.
The most connections open at once is read off the devices' logs (accept and
end times).

The devices are `yotsync device --count N` processes of at most 1,000 devices
each, on runs of ports from 10000 up (below the ephemeral range, so that the
host's own connections never take one); a run another program holds a port
of is skipped. The open-file limit is raised to the hard limit (an exchange
holds one descriptor). YOTSYNC_TOOL and YOTSYNC_LIBRARY name the tool and
library (default build/linux's). What bounds each figure: one machine runs
the devices, the tool or the package; the simulators' cores are printed
beside each run. Linux only; needs /usr/bin/time.
"""

from __future__ import annotations

import argparse
import json
import os
import re
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Dict, List, Optional, Tuple

REPO = Path(__file__).resolve().parents[1]
LIBRARY = Path(os.environ.get("YOTSYNC_LIBRARY", REPO / "build/linux/libyotsync.so.0"))
TOOL = Path(os.environ.get("YOTSYNC_TOOL", REPO / "build/linux/yotsync"))
PACKAGE = REPO / "bindings/python"
TIME = ["/usr/bin/time", "-f", "peak %M user %U system %S"]
MOST_A_PROCESS = 1000
FIRST_PORT = 10000
LAST_PORT = 32767
TICKS = os.sysconf("SC_CLK_TCK")

# The Python side: one *_many call timed in a child interpreter; its results
# as JSON on stdout.
PYTHON_CHILD = """
import json, sys, time
sys.path.insert(0, sys.argv[1])
import yotsync
command, hosts_path, data = sys.argv[2], sys.argv[3], sys.argv[4]
targets = [line.strip() for line in open(hosts_path) if line.strip()]
with yotsync.Agent() as agent:
    start = time.perf_counter()
    if command == "clear":
        results = agent.clear_many(targets, "PLU", parallel=0)
    else:
        results = agent.download_many(targets, data, "PLU", parallel=0)
    seconds = time.perf_counter() - start
json.dump({"seconds": seconds, "devices": [
    {"address": r.address, "result": "ok" if r.ok else "failed", "attempts": r.attempts,
     "closeCode": r.close_code, "count": r.count, "total": r.total, "reason": r.reason}
    for r in results]}, sys.stdout)
"""


def cpu_seconds(pid: int) -> float:
    """User and system CPU of a process and its threads so far."""
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def time_figures(stderr: str) -> Tuple[int, float]:
    """Peak resident kilobytes and CPU seconds /usr/bin/time wrote last."""
    peak, user, system = re.findall(r"^peak (\d+) user ([\d.]+) system ([\d.]+)$", stderr,
                                    re.M)[-1]
    return int(peak), float(user) + float(system)


class Farm:
    """`devices` simulated devices in processes of at most 1,000 each, every
    process logging its exchanges to a file of its own."""

    def __init__(self, devices: int, options: List[str], work: Path):
        self.processes: List[subprocess.Popen] = []
        self.logs: List[Path] = []
        self.hosts: List[str] = []
        try:
            self._start(devices, options, work)
        except BaseException:
            self.stop()
            raise

    def _start(self, devices: int, options: List[str], work: Path) -> None:
        count_of = -(-devices // MOST_A_PROCESS)
        per = -(-devices // count_of)
        base = FIRST_PORT
        for number in range(count_of):
            count = min(per, devices - number * per)
            while True:
                if base + count - 1 > LAST_PORT:
                    raise RuntimeError(f"no free run of {count} ports left below {LAST_PORT}")
                out = work / f"farm{number}-{base}.out"
                log = work / f"farm{number}-{base}.jsonl"
                with open(out, "wb") as stdout:
                    process = subprocess.Popen(
                        [str(TOOL), "device", "--count", str(count), "--listen",
                         f"127.0.0.1:{base}", "--idle-timeout", "300", "--log", str(log)]
                        + options, stdout=stdout, stderr=subprocess.STDOUT)
                listed = self._wait_listening(process, out, count)
                if listed is not None:
                    base += count
                    break
                # A port of that run is taken: the next run starts past it.
                taken = re.search(r"cannot listen on [^\s]*:(\d+)", out.read_text(errors="replace"))
                base = int(taken.group(1)) + 1 if taken else base + count
                print(f"(ports: {out.read_text(errors='replace').strip()[-200:]})", flush=True)
            self.processes.append(process)
            self.logs.append(log)
            self.hosts += listed

    @staticmethod
    def _wait_listening(process: subprocess.Popen, out: Path, count: int) -> Optional[List[str]]:
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            text = out.read_text(errors="replace")
            listed = re.findall(r"^listening on (\S+)$", text, re.M)
            if len(listed) == count:
                return listed
            if process.poll() is not None:
                return None
            time.sleep(0.05)
        process.kill()
        process.wait()
        return None

    def cpu(self) -> float:
        return sum(cpu_seconds(p.pid) for p in self.processes)

    def log_sizes(self) -> List[int]:
        return [log.stat().st_size if log.exists() else 0 for log in self.logs]

    def exchanges_since(self, sizes: List[int], expected: int) -> List[dict]:
        """The exchanges logged after `sizes`, waiting (up to 60 s) until
        `expected` have been logged: a device logs an exchange once it ended."""
        deadline = time.monotonic() + 60
        while True:
            lines: List[str] = []
            for log, size in zip(self.logs, sizes):
                with open(log, "rb") as f:
                    f.seek(size)
                    lines += [line for line in f.read().decode().splitlines() if line]
            if len(lines) >= expected or time.monotonic() > deadline:
                return [json.loads(line) for line in lines]
            time.sleep(0.2)

    def stop(self) -> None:
        for process in self.processes:
            process.terminate()
        for process in self.processes:
            try:
                process.wait(30)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


@dataclass
class Figures:
    side: str
    wall: float  # the run as the side times it (Python: the *_many call)
    process_wall: float  # the whole process
    peak_kb: int
    cpu: float
    farm_cores: float
    most_open: int
    faults: List[str] = field(default_factory=list)


def most_open_at_once(exchanges: List[dict]) -> int:
    """The most exchanges open at one moment, from accept and end times."""
    events: List[Tuple[float, int]] = []
    for exchange in exchanges:
        accepted = time.mktime(time.strptime(exchange["time"][:19], "%Y-%m-%dT%H:%M:%S")) + \
            int(exchange["time"][20:23]) / 1000
        events.append((accepted, 1))
        events.append((accepted + exchange["seconds"], -1))
    events.sort()
    open_now = most = 0
    for _, step in events:
        open_now += step
        most = max(most, open_now)
    return most


def check(command: str, hosts: List[str], results: List[dict], exchanges: List[dict],
          lines: int) -> List[str]:
    """What went wrong in a run, in words (empty when nothing did)."""
    faults: List[str] = []

    def fault(text: str) -> None:
        if len(faults) < 10:
            faults.append(text)
        elif len(faults) == 10:
            faults.append("...")

    if len(results) != len(hosts):
        fault(f"{len(results)} results for {len(hosts)} devices")
    for result in results:
        if result["result"] != "ok" or result["attempts"] != 1 or result["closeCode"] != 0:
            fault(f"{result['address']}: {result['result']}, {result['attempts']} attempts, "
                  f"close {result['closeCode']}: {result['reason']}")
        elif command == "download" and not result["count"] == result["total"] == lines:
            fault(f"{result['address']}: {result['count']} of {result['total']} lines")
    by_port: Dict[int, List[dict]] = {}
    for exchange in exchanges:
        by_port.setdefault(exchange["port"], []).append(exchange)
    for host in hosts:
        seen = by_port.pop(int(host.rsplit(":", 1)[1]), [])
        if len(seen) != 1:
            fault(f"{host}: {len(seen)} exchanges on the device")
            continue
        e = seen[0]
        if e["command"] != command or not e["answered"] or e["outcome"] != "peer closed":
            fault(f"{host}: the device saw {e['command']}, answered {e['answered']}, "
                  f"{e['outcome']}")
        elif command == "download" and e["data_lines_received"] != lines:
            fault(f"{host}: the device received {e['data_lines_received']} of {lines} lines")
    if by_port:
        fault(f"exchanges on {len(by_port)} ports that are no device of the run")
    return faults


def run_once(side: str, command: str, farm: Farm, hosts_path: Path, data: Path, lines: int,
             work: Path) -> Figures:
    sizes = farm.log_sizes()
    farm_before = farm.cpu()
    start = time.perf_counter()
    if side == "tool":
        document = work / "result.json"
        arguments = [str(TOOL), command, "--hosts", str(hosts_path), "--category", "PLU",
                     "--parallel", "0", "--quiet", "--json", str(document)]
        if command == "download":
            arguments.append(str(data))
        run = subprocess.run(TIME + arguments, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                             text=True)
        process_wall = time.perf_counter() - start
        results = json.loads(document.read_text())["devices"]
        document.unlink()
        wall = process_wall
    else:
        run = subprocess.run(TIME + [sys.executable, "-c", PYTHON_CHILD, str(PACKAGE), command,
                                     str(hosts_path), str(data)],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        process_wall = time.perf_counter() - start
        if run.returncode != 0:
            raise RuntimeError(f"the Python run failed: {run.stderr[-2000:]}")
        told = json.loads(run.stdout)
        results = told["devices"]
        wall = told["seconds"]
    farm_cores = (farm.cpu() - farm_before) / process_wall
    peak, cpu = time_figures(run.stderr)
    exchanges = farm.exchanges_since(sizes, len(farm.hosts))
    figures = Figures(side, wall, process_wall, peak, cpu, farm_cores,
                      most_open_at_once(exchanges))
    figures.faults = check(command, farm.hosts, results, exchanges, lines)
    return figures


@dataclass
class Scenario:
    name: str
    command: str
    devices: int
    options: List[str]


def main() -> int:
    options = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    options.add_argument("--runs", default="cap,clear,download")
    options.add_argument("--rounds", type=int, default=3)
    options.add_argument("--devices-cap", type=int, default=10500)
    options.add_argument("--devices-clear", type=int, default=19000)
    options.add_argument("--devices-download", type=int, default=9500)
    options.add_argument("--lines", type=int, default=1000)
    args = options.parse_args()
    os.environ["YOTSYNC_LIBRARY"] = str(LIBRARY)
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    print(f"tool {TOOL}, library {LIBRARY}, open-file limit {hard}, {os.cpu_count()} cores, "
          f"load {os.getloadavg()[0]:.1f}", flush=True)

    scenarios = {
        "cap": Scenario("cap", "clear", args.devices_cap, ["--answer-delay", "2000"]),
        "clear": Scenario("clear", "clear", args.devices_clear, []),
        "download": Scenario("download", "download", args.devices_download, []),
    }
    failed = False
    summary: List[str] = []
    work = Path(tempfile.mkdtemp(prefix="fleet-scale-"))
    try:
        data = work / "plu.txt"
        # PLU records of the category's 147 fields, the fields after the price empty.
        data.write_bytes("".join(f"PLU\t{k}\tItem {k}\t{100 + k % 900},2{chr(9) * 144}\r\n"
                                 for k in range(1, args.lines + 1)).encode())
        for name in args.runs.split(","):
            scenario = scenarios[name]
            farm = Farm(scenario.devices, scenario.options, work)
            try:
                hosts_path = work / "hosts.txt"
                hosts_path.write_text("".join(h + "\n" for h in farm.hosts))
                print(f"== {name}: {scenario.command} of {scenario.devices} devices in "
                      f"{len(farm.processes)} processes", flush=True)
                rounds: Dict[str, List[Figures]] = {"tool": [], "python": []}
                for round_number in range(args.rounds):
                    # Tool first in odd rounds, Python first in even ones.
                    order = ["tool", "python"] if round_number % 2 == 0 else ["python", "tool"]
                    for side in order:
                        f = run_once(side, scenario.command, farm, hosts_path, data,
                                     args.lines, work)
                        rounds[side].append(f)
                        print(f"round {round_number + 1} {side:6}: {f.wall:6.2f} s "
                              f"(process {f.process_wall:6.2f} s), peak {f.peak_kb / 1024:7.1f} MB, "
                              f"cpu {f.cpu:6.2f} s, simulators {f.farm_cores:5.2f} cores, "
                              f"most open {f.most_open}, "
                              f"{'checked' if not f.faults else 'FAULTS: ' + '; '.join(f.faults)}",
                              flush=True)
                        failed |= bool(f.faults)
                for side, runs in rounds.items():
                    wall = statistics.median(f.wall for f in runs)
                    rate = (f"{scenario.devices * args.lines / wall:,.0f} lines/s"
                            if scenario.command == "download"
                            else f"{scenario.devices / wall:,.0f} devices/s")
                    summary.append(
                        f"{name:8} {side:6}: median {wall:6.2f} s ({rate}), peak "
                        f"{max(f.peak_kb for f in runs) / 1024:.1f} MB, cpu "
                        f"{statistics.median(f.cpu for f in runs):.2f} s, simulators "
                        f"{statistics.median(f.farm_cores for f in runs):.2f} cores, most open "
                        f"{max(f.most_open for f in runs)}, "
                        f"{sum(1 for f in runs if not f.faults)}/{len(runs)} runs checked")
            finally:
                farm.stop()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print()
    print("\n".join(summary))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
