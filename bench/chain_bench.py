#!/usr/bin/env python3
"""The chain benchmark: a chain of stores (default 100 stores of 20 devices,
2,000 devices) on this machine, each store a real SSH server with its own
simulated devices, pushed and collected through the collection's playbooks
with FORKS forks, against the same devices run from one host by the tool
(yotsync download / upload --hosts), in interleaved rounds. Prints figures,
asserts only that every run reached every device.

    make bench-chain                      # 100 stores x 20 devices, 50 forks
    /usr/bin/python3 bench/chain_bench.py --stores 10 --devices 5 --forks 5 --rounds 1

The stores get head office's package as a stripped install tree (cmake --install
--strip of build/linux), as a release would ship it."""

from __future__ import annotations

import argparse
import json
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "ansible"))

import chain_rig  # noqa: E402


TICK = os.sysconf("SC_CLK_TCK")


def children_cpu() -> float:
    """CPU seconds of this program's finished children: ansible-playbook with
    its forks and their ssh clients, or the tool."""
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def tree_cpu(roots) -> float:
    """CPU seconds of the process trees under ROOTS (the stores' sshd, the
    simulators): each live process's own time and that of its reaped children."""
    parents, times = {}, {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as handle:
                fields = handle.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        parents[int(entry)] = int(fields[1])
        times[int(entry)] = sum(int(value) for value in fields[11:15]) / TICK
    wanted, total = set(roots), 0.0
    for pid in sorted(times):
        current = pid
        while current in parents and current not in wanted and current > 1:
            current = parents[current]
        if current in wanted:
            total += times[pid]
    return total


def timed(run, stores, devices):
    cpu, store_cpu, device_cpu, start = children_cpu(), tree_cpu(stores), tree_cpu(devices), time.monotonic()
    done = run()
    seconds = time.monotonic() - start
    return done, seconds, (children_cpu() - cpu, tree_cpu(stores) - store_cpu, tree_cpu(devices) - device_cpu)


def check_report(chain: chain_rig.Chain, devices: int, output: str) -> None:
    report = json.loads((chain.folder / "yotsync-report.json").read_text())
    if report["counts"]["devices_ok"] != devices:
        raise SystemExit(f"the playbook reached {report['counts']['devices_ok']} of {devices} devices:\n"
                         f"{output[-4000:]}")


def check_document(path: Path, devices: int, output: str) -> None:
    document = json.loads(path.read_text())
    if document["ok"] != devices:
        raise SystemExit(f"the tool reached {document['ok']} of {devices} devices:\n{output[-4000:]}")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--stores", type=int, default=100)
    parser.add_argument("--devices", type=int, default=20, help="devices per store")
    parser.add_argument("--forks", type=int, default=50)
    parser.add_argument("--items", type=int, default=1000, help="PLU records in the data file")
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--keep", action="store_true", help="keep the rig's folder")
    options = parser.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    folder = Path(tempfile.mkdtemp(prefix="chain-bench-"))
    package = folder / "package"
    subprocess.run(["cmake", "--install", str(ROOT / "build" / "linux"), "--prefix", str(package), "--strip"],
                   check=True, stdout=subprocess.DEVNULL)
    total = options.stores * options.devices
    print(f"chain: {options.stores} stores x {options.devices} devices = {total} devices, "
          f"{options.forks} forks, {options.items} PLU records, {os.cpu_count()} processors, "
          f"open files {hard}")
    (folder / "rig").mkdir()
    started = time.monotonic()
    with chain_rig.Chain(folder / "rig", options.stores, options.devices) as chain:
        print(f"rig started in {time.monotonic() - started:.1f} s (sshd and devices per store)")
        csv = "2,4,6\n" + "".join(f"{100000 + item},Item {item},{item % 97}.25\n" for item in range(options.items))
        (chain.folder / "prices.csv").write_text(csv)
        hosts = chain.folder / "all-devices.txt"
        hosts.write_text("".join(f"127.0.0.1:{port} {name}\n" for store in chain.stores
                                 for name, port in zip(store.device_names(), store.ports)))
        (chain.folder / "direct").mkdir()
        tool = str(chain_rig.tool_path())
        extra = {"yotsync_csv": "prices.csv", "yotsync_package": str(package)}

        def playbook(name: str, more: dict = {}):
            done = chain.playbook(name, dict(extra, **more), forks=options.forks)
            if done.returncode != 0:
                raise SystemExit(f"{name} failed:\n{done.stdout[-4000:]}")
            check_report(chain, total, done.stdout)
            return done

        sshd = [store.sshd.pid for store in chain.stores]
        simulators = [store.devices.pid for store in chain.stores]
        _, seconds, cpu = timed(lambda: playbook("push_prices.yml"), sshd, simulators)
        print(f"first push (installs the package on every store): {seconds:.1f} s, CPU: controller {cpu[0]:.1f} s, "
              f"stores {cpu[1]:.1f} s, devices {cpu[2]:.1f} s")
        data = chain.folder / "yotsync-PLU.txt"

        def direct(command: str):
            document = chain.folder / f"direct-{command}.json"
            args = [tool, command, "--category", "PLU", "--hosts", str(hosts), "--json", str(document), "--quiet"]
            args.append(str(data) if command == "download" else str(chain.folder / "direct" / "PLU.txt"))
            done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            check_document(document, total, done.stdout)
            return done

        figures = {name: [] for name in ("push", "download", "collect", "upload")}
        cpus = {name: [] for name in figures}
        for round_number in range(options.rounds):
            for name, run in (("push", lambda: playbook("push_prices.yml")),
                              ("download", lambda: direct("download")),
                              ("collect", lambda: playbook("collect_sales.yml",
                                                           {"yotsync_sales_dir": f"sales-{round_number}"})),
                              ("upload", lambda: direct("upload"))):
                load = os.getloadavg()[0]
                _, seconds, cpu = timed(run, sshd, simulators)
                figures[name].append(seconds)
                cpus[name].append(cpu)
                print(f"round {round_number + 1} {name:9s} {seconds:7.2f} s  CPU: controller/tool {cpu[0]:6.1f} s, "
                      f"stores (sshd, modules) {cpu[1]:6.1f} s, devices {cpu[2]:5.1f} s; "
                      f"load before {load:.1f}", flush=True)
        print()
        median = {name: statistics.median(values) for name, values in figures.items()}
        for name in figures:
            parts = [statistics.median(cpu[part] for cpu in cpus[name]) for part in range(3)]
            print(f"{name:9s} median {median[name]:7.2f} s, CPU: controller/tool {parts[0]:6.1f} s, "
                  f"stores {parts[1]:6.1f} s, devices {parts[2]:5.1f} s")
        for ansible, tool_run in (("push", "download"), ("collect", "upload")):
            added = median[ansible] - median[tool_run]
            cpu = statistics.median(c[0] + c[1] for c in cpus[ansible])
            print(f"{ansible} through Ansible vs {tool_run} from one host: {median[ansible] / median[tool_run]:.1f} x; "
                  f"Ansible adds {added:.1f} s, {1000 * added / options.stores:.0f} ms of wall time per store "
                  f"({added * options.forks / options.stores:.1f} s per store in each of {options.forks} forks) and "
                  f"{cpu / options.stores:.2f} CPU seconds per store (controller and store host)")
    if options.keep:
        print(f"kept {folder}")
    else:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
