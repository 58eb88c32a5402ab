"""Fixtures of the yotsync package's tests: the library and the yotsync tool
of build/linux (or YOTSYNC_LIBRARY and YOTSYNC_TOOL), the package from this
source tree, and simulated devices on ephemeral ports of 127.0.0.1."""

from __future__ import annotations

import os
import re
import signal
import subprocess
import sys
import threading
from pathlib import Path
from typing import Iterator, List, NamedTuple

import pytest

PACKAGE_ROOT = Path(__file__).resolve().parents[1]
REPO = PACKAGE_ROOT.parents[1]
os.environ.setdefault("YOTSYNC_LIBRARY", str(REPO / "build/linux/libyotsync.so.0"))
TOOL = Path(os.environ.get("YOTSYNC_TOOL", REPO / "build/linux/yotsync"))
sys.path.insert(0, str(PACKAGE_ROOT))

LIBRARY = Path(os.environ["YOTSYNC_LIBRARY"])
HEADER = REPO / "include/yotsync.h"
# Long enough for a loaded machine; the exchanges themselves take milliseconds.
WAIT_SECONDS = 60


class Device(NamedTuple):
    port: int
    data: Path        # the device's records, one file per category
    process: subprocess.Popen
    log: List[str]    # its lines, read as they come so that its pipe never fills


def start_device(data: Path, *faults: str) -> Device:
    """`yotsync device` on an ephemeral port, its records kept in `data`,
    with the simulator's fault options `faults`."""
    data.mkdir(exist_ok=True)
    process = subprocess.Popen([str(TOOL), "device", "--listen", "127.0.0.1:0",
                                "--data", str(data), *faults],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    assert process.stdout is not None
    line = process.stdout.readline()
    match = re.fullmatch(r"listening on 127\.0\.0\.1:(\d+)\n", line)
    if not match:
        process.kill()
        process.wait()
        raise RuntimeError(f"the device did not start: {line!r}")
    log: List[str] = []
    reader = threading.Thread(target=lambda: log.extend(process.stdout), daemon=True)
    reader.start()
    return Device(int(match.group(1)), data, process, log)


def stop_device(device: Device) -> None:
    """Stops the device; its records are saved in its data folder."""
    device.process.send_signal(signal.SIGTERM)
    try:
        device.process.wait(timeout=WAIT_SECONDS)
    except subprocess.TimeoutExpired:
        device.process.kill()
        device.process.wait()


@pytest.fixture
def device(tmp_path: Path) -> Iterator[Device]:
    data = tmp_path / "device"
    data.mkdir()
    running = start_device(data)
    try:
        yield running
    finally:
        stop_device(running)
