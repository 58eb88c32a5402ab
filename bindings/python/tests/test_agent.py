"""Exchanges through the package's Agent against devices on 127.0.0.1: the
simulator (`yotsync device`) for round trips, and for the faults a device
of the test's own that sends what it is told and then resets or falls
silent."""

from __future__ import annotations

import _thread
import inspect
import os
import signal
import socket
import struct
import subprocess
import sys
import threading
import time
from pathlib import Path
from typing import Any, Dict, Iterator, List, NamedTuple, Tuple

import pytest
from conftest import PACKAGE_ROOT, REPO, WAIT_SECONDS, start_device, stop_device

import yotsync
from yotsync import Agent, DataPack, Record
from yotsync import agent as agent_module
from yotsync.status import (TASK_CLOSED, TASK_COMMAND_SENT, TASK_CREATED, TASK_END_RECEIVED,
                            TASK_ERROR_NONE, TASK_RECEIVING,
                            TASK_STREAMING)

# Progress callbacks and the waits in them are the caller's own; an
# exchange that does not end within this on a loaded machine is a fault.
TIMEOUT = WAIT_SECONDS


def plu_file(path: Path, count: int) -> List[bytes]:
    """A download data file of `count` PLU items with GBK names; its lines."""
    with DataPack("PLU") as pack, Record("PLU") as item:
        for number in range(1, count + 1):
            pack.push(item.reset("PLU").set(2, number).set(4, f"苹果{number}")
                      .set(6, number / 4))
        pack.save(path)
    return path.read_bytes().splitlines(keepends=True)


# Sockets bound and never listening, held until the tests end: their ports
# refuse every connect, and no other program can take them meanwhile (a
# port merely released could be handed to another test's device).
_HELD_PORTS: List[socket.socket] = []


def closed_port() -> int:
    """A port of 127.0.0.1 on which nothing listens, held for the tests."""
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    _HELD_PORTS.append(probe)
    return probe.getsockname()[1]


def logged(device, number: int) -> str:
    """The simulator's log line of its exchange `number`, once written."""
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        for line in list(device.log):
            if line.startswith(f"exchange {number}:"):
                return line
        time.sleep(0.05)
    raise AssertionError(f"the device logged no exchange {number}: {device.log}")


class ScriptedDevice:
    """One connection on an ephemeral port of 127.0.0.1: reads the command
    line, sends `lines`, then resets the connection (SO_LINGER 0) or, when
    `silent`, holds it open without a byte until closed."""

    def __init__(self, lines: List[bytes], silent: bool = False) -> None:
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.listener.settimeout(TIMEOUT)
        self.port = self.listener.getsockname()[1]
        self.lines, self.silent = lines, silent
        self.command = b""
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self) -> None:
        connection, _ = self.listener.accept()
        with connection:
            connection.settimeout(TIMEOUT)
            # The command line, after the CR LF that goes before it.
            while not self.command.endswith(b"\t\r\n"):
                self.command += connection.recv(1)
            connection.sendall(b"".join(self.lines))
            if self.silent:
                self.done.wait(TIMEOUT)
            else:
                connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                      struct.pack("ii", 1, 0))

    def close(self) -> None:
        self.done.set()
        self.thread.join(TIMEOUT)
        self.listener.close()


@pytest.fixture
def scripted() -> Iterator[List[ScriptedDevice]]:
    started: List[ScriptedDevice] = []
    yield started
    for device in started:
        device.close()


def test_download_upload_and_clear_round_trip(device, tmp_path: Path) -> None:
    lines = plu_file(tmp_path / "plu.txt", 200)
    events: List[Tuple[int, int, int]] = []
    callers: List[int] = []

    def progress(state: int, count: int, total: int) -> None:
        events.append((state, count, total))
        callers.append(threading.get_ident())

    with Agent() as agent:
        sent = agent.download("127.0.0.1", tmp_path / "plu.txt", "PLU", port=device.port,
                              progress=progress, timeout=TIMEOUT)
        assert (sent.ok, sent.kind, sent.category) == (True, "download", "PLU")
        assert (sent.state, sent.count, sent.total, sent.error) == \
            (TASK_END_RECEIVED, 200, 200, TASK_ERROR_NONE)
        assert (sent.close_code, sent.timed_out, sent.connect_error) == (0, False, None)
        # In this thread, in order, a few calls and not one per line: the
        # states as seen, the counts rising, the close with the last count.
        assert events[-1] == (TASK_CLOSED, 200, 200) and len(events) < 20
        assert [state for state, _, _ in events] == sorted(state for state, _, _ in events)
        assert [count for _, count, _ in events] == sorted(count for _, count, _ in events)
        assert set(callers) == {threading.get_ident()}

        received = agent.upload("127.0.0.1", str(tmp_path / "up.txt"), "PLU", port=device.port)
        assert (received.ok, received.state, received.count) == (True, TASK_END_RECEIVED, 200)
        assert (tmp_path / "up.txt").read_bytes() == b"".join(lines)
        parsed = list(yotsync.parse(tmp_path / "up.txt", "PLU"))
        assert [(r.field(2), r.field(4), r.field(6)) for r in parsed[:2]] == \
            [("1", "苹果1", "0.25"), ("2", "苹果2", "0.5")]

        cleared = agent.clear("127.0.0.1", "PLU", port=device.port)
        assert (cleared.ok, cleared.kind) == (True, "clear")
        again = agent.upload("127.0.0.1", tmp_path / "after.txt", 62, port=device.port)
        assert (again.ok, again.count) == (True, 0)
        assert (tmp_path / "after.txt").read_bytes() == b""
    assert agent_module._live_tasks == set()  # every task released


def test_groups_come_back_with_their_sub_items(device, tmp_path: Path) -> None:
    group = (b"LAB\t1\t\xb1\xea\xc7\xa9\t\r\nLAS\t1\tx\t\r\nLAS\t2\ty\t\r\nLAE\t\r\n"
             b"LAB\t2\tplain\t\r\nLAS\t1\tz\t\r\nLAE\t\r\n")
    (tmp_path / "lab.txt").write_bytes(group)
    with Agent() as agent:
        assert agent.download("127.0.0.1", tmp_path / "lab.txt", "LAB", port=device.port).ok
        assert agent.upload("127.0.0.1", tmp_path / "up.txt", "LAB", port=device.port).ok
    records = list(yotsync.parse(tmp_path / "up.txt", "LAB"))
    assert records == [("LAB", "1", "标签"), ("LAB", "2", "plain")]
    assert [r.sub_items for r in records] == [(("LAS", "1", "x"), ("LAS", "2", "y")),
                                              (("LAS", "1", "z"),)]


def test_a_refused_connection_and_a_missing_file_are_results(tmp_path: Path) -> None:
    plu_file(tmp_path / "plu.txt", 3)
    port = closed_port()
    events: List[Tuple[int, int, int]] = []
    with Agent() as agent:
        refused = agent.download("127.0.0.1", tmp_path / "plu.txt", "PLU", port=port,
                                 progress=lambda *event: events.append(event))
        assert (refused.ok, refused.state, refused.count, refused.total) == \
            (False, TASK_CREATED, 0, 3)
        assert (refused.close_code, refused.close_text) == (111, "Connection refused")
        assert events == [(TASK_CLOSED, 0, 3)]
        # A file that cannot be read is refused by the check, before contact.
        with pytest.raises(yotsync.DataFileError, match="could not be read") as missing:
            agent.download("127.0.0.1", tmp_path / "none.txt", "PLU", port=port)
        assert missing.value.reason == yotsync.LineReason.UNREADABLE
    with pytest.raises(ValueError, match="closed"):
        agent.clear("127.0.0.1", "PLU", port=port)
    agent.close()  # released once: a second close does nothing


@pytest.mark.parametrize("keep_partial", [False, True])
def test_a_device_that_resets_mid_upload(scripted, tmp_path: Path, keep_partial: bool) -> None:
    lines = plu_file(tmp_path / "plu.txt", 5)
    device = ScriptedDevice(lines[:3])
    scripted.append(device)
    (tmp_path / "up.txt").write_bytes(b"yesterday's records\r\n")
    with Agent() as agent:
        result = agent.upload("127.0.0.1", tmp_path / "up.txt", "PLU", port=device.port,
                              timeout=TIMEOUT, keep_partial=keep_partial)
    assert device.command.endswith(b"UPL\tPLU\t\r\n")
    assert (result.ok, result.state, result.count, result.error) == \
        (False, TASK_RECEIVING, 3, TASK_ERROR_NONE)
    assert (result.close_code, result.close_text) == (104, "Connection reset by peer")
    assert result.reason == "close 104: Connection reset by peer"
    with pytest.raises(yotsync.ExchangeError, match="Connection reset by peer"):
        result.raise_for_status()
    # The previous file stays whole; what came is kept only when asked for.
    assert (tmp_path / "up.txt").read_bytes() == b"yesterday's records\r\n"
    partial = tmp_path / "up.txt.partial"
    assert partial.exists() == keep_partial
    if keep_partial:
        assert partial.read_bytes() == b"".join(lines[:3])
    assert sorted(p.name for p in tmp_path.iterdir()) == \
        sorted(["plu.txt", "up.txt"] + (["up.txt.partial"] if keep_partial else []))


def test_a_silent_device_is_cut_after_the_timeout(scripted, tmp_path: Path) -> None:
    device = ScriptedDevice([], silent=True)
    scripted.append(device)
    with Agent() as agent:
        result = agent.clear("127.0.0.1", "TMT", port=device.port, timeout=0.5)
    assert (result.ok, result.timed_out, result.state) == (False, True, TASK_COMMAND_SENT)
    assert result.seconds >= 0.5
    for bad in (0, -1):
        with pytest.raises(ValueError), Agent() as agent:
            agent.clear("127.0.0.1", "TMT", timeout=bad)


def test_an_interrupt_while_waiting_cuts_and_releases_the_exchange(scripted) -> None:
    device = ScriptedDevice([], silent=True)
    scripted.append(device)

    class Interrupt(Exception):
        pass

    def interrupt(signum, frame) -> None:
        raise Interrupt()

    previous = signal.signal(signal.SIGALRM, interrupt)
    try:
        with Agent() as agent:
            signal.setitimer(signal.ITIMER_REAL, 0.3)
            with pytest.raises(Interrupt):
                agent.clear("127.0.0.1", "PLU", port=device.port)
            # Cut and released before the interrupt went on.
            assert agent_module._live_tasks == set()
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)


def test_a_progress_callback_that_raises(device, scripted, tmp_path: Path) -> None:
    plu_file(tmp_path / "plu.txt", 2000)
    # A device that takes the download and never answers it: only the cut
    # that follows the exception ends the exchange.
    silent = ScriptedDevice([], silent=True)
    scripted.append(silent)
    seen: List[Tuple[int, int, int]] = []

    class Stop(Exception):
        pass

    def progress(state: int, count: int, total: int) -> None:
        seen.append((state, count, total))
        if count >= 10:
            raise Stop("from the host")

    with Agent() as agent:
        with pytest.raises(Stop, match="from the host"):
            agent.download("127.0.0.1", tmp_path / "plu.txt", "PLU", port=silent.port,
                           progress=progress)
        # Raised once the exchange had closed: its task released, and no
        # call of progress after the one that raised.
        assert seen[-1][0] == TASK_STREAMING and seen[-1][1] >= 10
        assert [count >= 10 for _, count, _ in seen].count(True) == 1
        assert agent_module._live_tasks == set()
        # The agent goes on serving.
        assert agent.download("127.0.0.1", tmp_path / "plu.txt", "PLU", port=device.port).ok


def test_many_exchanges_at_once(tmp_path: Path) -> None:
    lines = plu_file(tmp_path / "plu.txt", 300)
    devices = [start_device(tmp_path / f"device{n}") for n in range(6)]
    try:
        targets = [("127.0.0.1", d.port) for d in devices]
        targets.append(("127.0.0.1", closed_port()))
        events: dict = {}

        def progress(target, state: int, count: int, total: int) -> None:
            events.setdefault(target, []).append((state, count))

        with Agent() as agent:
            results = agent.download_many(targets, tmp_path / "plu.txt", "PLU",
                                          progress=progress, timeout=TIMEOUT, parallel=2)
            assert [(r.host, r.port) for r in results] == targets
            assert all(r.ok and r.count == 300 and r.reason == "ok" for r in results[:-1])
            assert results[-1].close_code == 111 and not results[-1].ok
            for target in targets[:-1]:
                assert events[target][-1] == (TASK_CLOSED, 300)
            assert events[targets[-1]] == [(TASK_CLOSED, 0)]

            uploads = {("127.0.0.1", d.port): tmp_path / f"up{n}.txt"
                       for n, d in enumerate(devices)}
            assert all(r.ok for r in agent.upload_many(uploads, "PLU"))
            assert all(path.read_bytes() == b"".join(lines) for path in uploads.values())

            # Several threads on one agent at once.
            outcomes: List[yotsync.Result] = []

            def clear(port: int) -> None:
                outcomes.append(agent.clear("127.0.0.1", "PLU", port=port, timeout=TIMEOUT))

            threads = [threading.Thread(target=clear, args=(d.port,)) for d in devices]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join(TIMEOUT)
            assert len(outcomes) == 6 and all(r.ok for r in outcomes)
            assert all(r.ok and r.count == 0 for r in
                       agent.clear_many([("127.0.0.1", d.port) for d in devices], "PLU"))
            # One (host, port) pair alone is one target; the result's state
            # and error are the tables' members.
            alone = agent.clear_many(("127.0.0.1", devices[0].port), "PLU")
            assert [(r.host, r.port, r.ok) for r in alone] == [("127.0.0.1", devices[0].port, True)]
            assert type(alone[0].state) is yotsync.TaskState
            assert type(alone[0].error) is yotsync.TaskError
            # A target written as the tool's --host takes it, HOST:PORT.
            written = agent.clear_many([f"127.0.0.1:{d.port}" for d in devices[:2]], "PLU")
            assert [(r.host, r.port, r.ok) for r in written] == \
                [("127.0.0.1", d.port, True) for d in devices[:2]]
        assert agent_module._live_tasks == set()
    finally:
        for device in devices:
            stop_device(device)


def test_arguments_are_checked_before_anything_starts(device, tmp_path: Path) -> None:
    plu_file(tmp_path / "plu.txt", 1)
    with Agent() as agent:
        for call, error in [
            (lambda: agent.download("127.0.0.1", tmp_path / "plu.txt", "PLU", port=65536),
             ValueError),
            (lambda: agent.download("127.0.0.1", tmp_path / "plu.txt", "XYZ"), ValueError),
            (lambda: agent.download(None, tmp_path / "plu.txt", "PLU"), TypeError),
            (lambda: agent.download("127.0.0.1", "", "PLU"), ValueError),
            (lambda: agent.download_many([("127.0.0.1", device.port), ("127.0.0.1", -1)],
                                         tmp_path / "plu.txt", "PLU"), ValueError),
            # the library's fleet has no local address to connect from
            (lambda: Agent("127.0.0.1").clear_many([("127.0.0.1", device.port)], "PLU"),
             ValueError),
        ]:
            with pytest.raises(error):
                call()
        assert agent.download("127.0.0.1", tmp_path / "plu.txt", "PLU", port=device.port).ok
    # The device's first exchange is the last download: none of the refused
    # calls reached it.
    assert logged(device, 1).startswith("exchange 1: download PLU, 1 record received, answered")


# The `*_many` runs on the library's fleet ----------------------------------

FLEET_CASES = REPO / "tests/cases/fleet_cases.txt"
# How the table's device words are simulated: `yotsync device` with faults.
_FAULTS = {"ok": (), "reset": ("--reset-after", "0"), "silent": ("--silent",),
           "slow": ("--trickle", "--piece-pause", "1"), "foreign": ("--foreign-line-at", "0")}
_REASON_STARTS = ("-", "error", "interrupted", "close")


class FleetCase(NamedTuple):
    name: str
    command: str
    devices: List[str]
    settings: Dict[str, float]
    run: str
    results: List[str]
    reasons: List[str]
    files: List[str]
    attempts: List[str]


def fleet_cases() -> List[FleetCase]:
    """The shared table of fleet cases, read as the library's own test
    reads it (a device's reason starts where the one before ends)."""
    cases = []
    for line in FLEET_CASES.read_text(encoding="utf-8").splitlines():
        if not line or line.startswith("#"):
            continue
        name, command, devices, settings, run, results, reasons, files, attempts = \
            line.split("|")
        words = reasons.split()
        split: List[str] = []
        for word in words:
            if split and word in _REASON_STARTS:
                split.append(word)
            elif split:
                split[-1] += " " + word
            else:
                split.append(word)
        if len(devices.split()) == 1 or len(results.split()) <= 1:
            split = [reasons]
        cases.append(FleetCase(
            name, command, devices.split(),
            {k: float(v) for k, v in (s.split("=") for s in settings.split())}, run,
            results.split(), ["" if r == "-" else r for r in split], files.split(),
            attempts.split()))
    return cases


@pytest.mark.parametrize("case", fleet_cases() if FLEET_CASES.exists() else [],
                         ids=lambda case: case.name)
def test_the_fleet_cases_end_as_the_table_says(tmp_path: Path, case: FleetCase) -> None:
    if "cleared-then-reset" in case.devices:
        # `yotsync device` misbehaves on its first connections only
        # (--faulty N), never on the later ones alone; the library's and the
        # C# tests run this row with a device of their own.
        pytest.skip("no simulator option resets only the connections after the first")
    lines = plu_file(tmp_path / "plu.txt", 20)
    devices = []
    targets: List[Tuple[str, int]] = []
    uploads: Dict[Tuple[str, int], Path] = {}
    try:
        for number, kind in enumerate(case.devices, 1):
            if kind == "refused":
                target = ("127.0.0.1", closed_port())
            elif kind == "unresolved":
                target = ("no-such-device.invalid", 4001)
            elif kind == "twice":
                target = ("localhost", targets[-1][1])
            else:
                data = tmp_path / f"device{number}"
                data.mkdir()
                (data / "PLU.txt").write_bytes(b"".join(lines))
                running = start_device(data, *_FAULTS.get(kind, ()))
                devices.append(running)
                target = ("127.0.0.1", running.port)
            targets.append(target)
            # A mapping names each device's file; "samefile" names the one before.
            uploads[target] = uploads[targets[-2]] if kind == "samefile" else \
                tmp_path / f"up{number}.txt"
        settings = case.settings
        options: Dict[str, Any] = dict(
            parallel=int(settings.get("parallel", 0)), retries=int(settings.get("retries", 0)),
            retry_delay=settings.get("delay", 1.0))
        if "silence" in settings:
            options["timeout"] = settings["silence"] or None
        if "replace" in settings:
            options["replace"] = bool(settings["replace"])
        events: List[Tuple[Any, ...]] = []

        def stop(*event: object) -> None:
            events.append(event)

        # A stop in the middle: Ctrl-C, as the interpreter gets it from a terminal.
        timer = threading.Timer(settings["stop"], _thread.interrupt_main) \
            if "stop" in settings else None
        with Agent() as agent:
            def call() -> List[yotsync.Result]:
                if case.command == "download":
                    return agent.download_many(targets, tmp_path / "plu.txt", "PLU", stop,
                                               **options)
                if case.command == "upload":
                    return agent.upload_many(uploads, "PLU", stop, **options)
                return agent.clear_many(targets, "PLU", stop, **options)

            if case.run == "refused":
                # The package's mapping names the files, so two devices into
                # one file are its own refusal, in its own words.
                words = "are one file" if "samefile" in case.devices else case.reasons[0]
                with pytest.raises(ValueError, match=words):
                    call()
                assert all(not any(line.startswith("exchange ") for line in d.log)
                           for d in devices)
                return
            if timer is not None:
                timer.start()
                with pytest.raises(KeyboardInterrupt) as interrupted:
                    call()
                timer.join()
                results = interrupted.value.results  # type: ignore[attr-defined]
            else:
                results = call()
        assert len(results) == len(case.devices)
        if timer is None:  # (an interrupted call calls progress no more)
            # Every device's progress ends with state 6 and its last count.
            last = {event[0]: event[1:] for event in events}
            assert [last[t][0] for t in targets] == [TASK_CLOSED] * len(targets)
            assert [last[t][1] for t in targets] == [r.count for r in results]
        for result, wanted, reason in zip(results, case.results, case.reasons):
            assert result.ok == (wanted == "ok"), result
            assert (result.reason == "interrupted") == (wanted == "interrupted"), result
            assert result.reason.startswith(reason or "ok"), result
        for result, attempts in zip(results, case.attempts):
            assert attempts == "-" or result.attempts == int(attempts), result
        for (target, path), wanted in zip(uploads.items(), case.files):
            if wanted != "-":
                assert path.exists() == (wanted == "present"), (target, wanted)
                if wanted == "present":
                    assert path.read_bytes() == b"".join(lines)
        # Complete or absent: nothing of the run is left beside the files.
        assert sorted(p.name for p in tmp_path.iterdir() if p.name.startswith(".")) == []
    finally:
        for device in devices:
            stop_device(device)


@pytest.mark.parametrize("raised", [KeyboardInterrupt, RuntimeError])
def test_an_interrupted_run_keeps_finished_uploads_and_gives_the_results(
        tmp_path: Path, raised: type) -> None:
    """Ctrl-C in the calling thread, or a progress that raises: the run
    stops as an interrupt, the finished upload stays, the other is absent,
    and the exception carries every device's result."""
    lines = plu_file(tmp_path / "plu.txt", 5)
    quick_data, silent_data = tmp_path / "quick", tmp_path / "silent"
    for folder in (quick_data, silent_data):
        folder.mkdir()
        (folder / "PLU.txt").write_bytes(b"".join(lines))
    quick, silent = start_device(quick_data), start_device(silent_data, "--silent")
    try:
        first, second = ("127.0.0.1", quick.port), ("127.0.0.1", silent.port)
        (tmp_path / "b.txt").write_bytes(b"yesterday\r\n")

        def progress(target: object, state: int, count: int, total: int) -> None:
            if target == first and state == TASK_CLOSED:
                raise raised("stop here")

        with Agent() as agent:
            with pytest.raises(raised) as stopped:
                agent.upload_many({first: tmp_path / "a.txt", second: tmp_path / "b.txt"},
                                  "PLU", progress)
        results = stopped.value.results  # type: ignore[attr-defined]
        assert [(r.port, r.ok, r.reason) for r in results] == \
            [(quick.port, True, "ok"), (silent.port, False, "interrupted")]
        assert (tmp_path / "a.txt").read_bytes() == b"".join(lines)
        assert (tmp_path / "b.txt").read_bytes() == b"yesterday\r\n"  # as it was
        assert sorted(p.name for p in tmp_path.iterdir() if p.is_file()) == \
            ["a.txt", "b.txt", "plu.txt"]
        assert not [p for p in tmp_path.iterdir() if p.name.startswith(".")]
    finally:
        stop_device(quick)
        stop_device(silent)


@pytest.mark.parametrize("keep_partial", [False, True])
def test_a_device_that_resets_mid_upload_of_many(tmp_path: Path, keep_partial: bool) -> None:
    lines = plu_file(tmp_path / "plu.txt", 5)
    (tmp_path / "data").mkdir()
    (tmp_path / "data" / "PLU.txt").write_bytes(b"".join(lines))
    cut = start_device(tmp_path / "data", "--reset-after", "2")
    try:
        with Agent() as agent:
            [result] = agent.upload_many({("127.0.0.1", cut.port): tmp_path / "up.txt"}, "PLU",
                                         keep_partial=keep_partial)
        assert not result.ok and result.reason.startswith("close 104"), result
        assert not (tmp_path / "up.txt").exists()
        partial = tmp_path / "up.txt.partial"
        assert partial.exists() == keep_partial
        if keep_partial:
            assert partial.read_bytes() == b"".join(lines[:2])
        assert not [p for p in tmp_path.iterdir() if p.name.startswith(".")]
    finally:
        stop_device(cut)


SIGTERM_SCRIPT = """
import sys, yotsync
first, second = ("127.0.0.1", int(sys.argv[1])), ("127.0.0.1", int(sys.argv[2]))
def progress(target, state, count, total):
    if target == first and state == 6:
        print("finished", flush=True)
try:
    with yotsync.Agent() as agent:
        agent.upload_many({first: "a.txt", second: "b.txt"}, "PLU", progress)
except KeyboardInterrupt as stopped:
    print([(r.ok, r.reason) for r in stopped.results], flush=True)
    raise
"""


@pytest.mark.skipif(not hasattr(signal, "SIGKILL"), reason="POSIX signals")
def test_sigterm_ends_a_run_as_ctrl_c_with_the_finished_files_kept(tmp_path: Path) -> None:
    lines = plu_file(tmp_path / "plu.txt", 5)
    for folder in ("quick", "silent"):
        (tmp_path / folder).mkdir()
        (tmp_path / folder / "PLU.txt").write_bytes(b"".join(lines))
    quick, silent = start_device(tmp_path / "quick"), start_device(tmp_path / "silent", "--silent")
    work = tmp_path / "work"
    work.mkdir()
    try:
        script = subprocess.Popen([sys.executable, "-c", SIGTERM_SCRIPT, str(quick.port),
                                   str(silent.port)], cwd=work, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True,
                                  env={**os.environ, "PYTHONPATH": str(PACKAGE_ROOT)})
        assert script.stdout is not None
        assert script.stdout.readline() == "finished\n"
        script.send_signal(signal.SIGTERM)
        out, err = script.communicate(timeout=WAIT_SECONDS)
        # Ended as by Ctrl-C: the shell's 130, after the results were given.
        assert script.returncode in (130, -signal.SIGINT), err
        assert out == "[(True, 'ok'), (False, 'interrupted')]\n", err
        assert sorted(p.name for p in work.iterdir()) == ["a.txt"]
        assert (work / "a.txt").read_bytes() == b"".join(lines)
    finally:
        stop_device(quick)
        stop_device(silent)


def test_the_many_runs_time_out_as_the_fleet_and_the_tool_do() -> None:
    """A finite default silence cut: the fleet's own (the tool's 30 s)."""
    from yotsync import _fleet, status
    fleet = _fleet.Fleet()
    default = native_option(fleet, status.FLEET_SILENCE_TIMEOUT)
    fleet.close()
    assert default == 30.0
    for method in (Agent.download_many, Agent.upload_many, Agent.clear_many,
                   Agent.download, Agent.upload, Agent.clear):
        assert inspect.signature(method).parameters["timeout"].default == default, method


def native_option(fleet: Any, option: int) -> float:
    value: float = yotsync._native.native().YOT_Fleet_GetOption(fleet.handle, option)
    return value
