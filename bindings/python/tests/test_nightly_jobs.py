"""What a nightly job relies on, tried as a new user would: files complete or
absent, refusals before any device is contacted, reasons in words, the
tool's retry rules, progress without a Python call per line, and messages
in Python's terms. Devices are the simulator (`yotsync device`, with its
fault options) on 127.0.0.1."""

from __future__ import annotations

import gc
import os
import socket
import threading
import time
from pathlib import Path
from typing import Any, Dict, List, Tuple

import pytest
from conftest import WAIT_SECONDS, start_device, stop_device
from test_agent import ScriptedDevice, closed_port, logged, plu_file, scripted  # noqa: F401

import yotsync
from yotsync import Agent, DataPack, Record, RecordError, TaskError, TaskState
from yotsync import agent as agent_module


def no_exchange_reached(device) -> bool:
    """True while the simulator has logged no exchange."""
    time.sleep(0.2)
    return not any(line.startswith("exchange ") for line in device.log)


# Files complete or absent -------------------------------------------------

def test_a_failed_save_keeps_the_previous_file(tmp_path: Path) -> None:
    good = tmp_path / "good.txt"
    plu_file(good, 2)
    before = good.read_bytes()
    with DataPack("PLU") as empty:
        with pytest.raises(OSError, match="the pack holds no records: no file was written, "
                                          "and the file there is as it was"):
            empty.save(good)
    assert good.read_bytes() == before
    assert sorted(p.name for p in tmp_path.iterdir()) == ["good.txt"]


def test_a_failed_upload_keeps_the_previous_file_and_a_finished_one_replaces_it(
        device, tmp_path: Path) -> None:
    plu_file(tmp_path / "plu.txt", 3)
    target = tmp_path / "up.txt"
    target.write_bytes(b"yesterday\r\n")
    refused = closed_port()
    with Agent() as agent:
        failed = agent.upload("127.0.0.1", target, "PLU", port=refused)
        assert not failed.ok and target.read_bytes() == b"yesterday\r\n"
        assert agent.download("127.0.0.1", tmp_path / "plu.txt", "PLU", port=device.port).ok
        assert agent.upload("127.0.0.1", target, "PLU", port=device.port).ok
    assert target.read_bytes() == (tmp_path / "plu.txt").read_bytes()
    assert sorted(p.name for p in tmp_path.iterdir() if p.is_file()) == ["plu.txt", "up.txt"]


# Refusals before any contact ----------------------------------------------

def test_two_uploads_into_one_file_are_refused(device, tmp_path: Path) -> None:
    os.chdir(tmp_path)
    (tmp_path / "same.txt").write_bytes(b"")
    os.symlink(tmp_path / "same.txt", tmp_path / "link.txt")
    os.link(tmp_path / "same.txt", tmp_path / "hard.txt")
    other = ("127.0.0.1", closed_port())
    mine = ("127.0.0.1", device.port)
    for first, second in [("same.txt", "same.txt"), ("same.txt", str(tmp_path / "same.txt")),
                          ("same.txt", "link.txt"), ("same.txt", "hard.txt"),
                          ("new.txt", "./new.txt")]:
        with Agent() as agent, pytest.raises(ValueError, match="are one file"):
            agent.upload_many({mine: first, other: second}, "PLU")
    assert no_exchange_reached(device)


def test_one_device_named_twice_is_refused(device, tmp_path: Path) -> None:
    plu_file(tmp_path / "plu.txt", 1)
    port = device.port
    for targets in [[("127.0.0.1", port), ("127.0.0.1", port)],
                    [("127.0.0.1", port), ("localhost", port)],
                    [("::ffff:127.0.0.1", port), ("127.0.0.1", port)]]:
        with Agent() as agent:
            # (the library names a mapped address in its IPv6 form)
            with pytest.raises(ValueError, match=rf"127\.0\.0\.1\]?:{port} is named twice"):
                agent.download_many(targets, tmp_path / "plu.txt", "PLU")
            with pytest.raises(ValueError, match="named twice"):
                agent.clear_many(targets, "PLU")
            uploads = {t: tmp_path / f"{n}.txt" for n, t in enumerate(targets)}
            if len(uploads) == 2:  # a mapping holds one key once
                with pytest.raises(ValueError, match="named twice"):
                    agent.upload_many(uploads, "PLU")
    assert no_exchange_reached(device)


def test_a_str_where_targets_are_expected_is_a_type_error(tmp_path: Path) -> None:
    plu_file(tmp_path / "plu.txt", 1)
    with Agent() as agent:
        for call in (lambda: agent.download_many("127.0.0.1", tmp_path / "plu.txt", "PLU"),
                     lambda: agent.clear_many(b"127.0.0.1", "PLU"),
                     lambda: agent.upload_many(["127.0.0.1"], "PLU")):  # type: ignore
            with pytest.raises(TypeError):
                call()
    assert agent_module._live_tasks == set()


# Reasons in words -----------------------------------------------------------

@pytest.mark.parametrize("faults, kind, reason", [
    (("--close-after", "1"), "upload", "the device closed the connection before the end"),
    (("--foreign-line-at", "1"), "upload", "error 4: a line did not belong to the exchange"),
    (("--reset-after", "0"), "clear", "close 104: Connection reset by peer"),
    ((), "clear", "ok"),
])
def test_a_device_fault_reads_as_the_tools_reason(tmp_path: Path, faults, kind: str,
                                                  reason: str) -> None:
    device = start_device(tmp_path / "device", *faults)
    try:
        with Agent() as agent:
            if kind == "upload":
                result = agent.upload("127.0.0.1", tmp_path / "up.txt", "PLU", port=device.port,
                                      timeout=WAIT_SECONDS)
            else:
                result = agent.clear("127.0.0.1", "PLU", port=device.port, timeout=WAIT_SECONDS)
    finally:
        stop_device(device)
    assert result.reason.startswith(reason), result
    assert result.ok == (reason == "ok")
    assert isinstance(result.state, TaskState) and isinstance(result.error, TaskError)
    if result.ok:
        assert result.raise_for_status() is result
    else:
        with pytest.raises(yotsync.ExchangeError) as raised:
            result.raise_for_status()
        assert raised.value.result is result and reason in str(raised.value)
    assert reason in repr(result)


def test_an_unresolved_host_and_a_closed_agent_say_so(scripted, tmp_path: Path) -> None:
    with Agent() as agent:
        unresolved = agent.clear("no-such-device.invalid", "PLU", port=4001,
                                 timeout=WAIT_SECONDS)
    assert unresolved.reason == "could not resolve no-such-device.invalid", unresolved

    silent = ScriptedDevice([], silent=True)
    scripted.append(silent)
    agent = Agent()
    results: List[yotsync.Result] = []
    worker = threading.Thread(target=lambda: results.append(
        agent.clear("127.0.0.1", "PLU", port=silent.port)))
    worker.start()
    # Closed while the exchange waits for the device's answer.
    deadline = time.monotonic() + WAIT_SECONDS
    while not silent.command.endswith(b"\t\r\n") and time.monotonic() < deadline:
        time.sleep(0.01)
    agent.close()
    worker.join(WAIT_SECONDS)
    assert [r.reason for r in results] == ["the agent was closed"]
    assert not results[0].ok
    assert agent_module._live_tasks == set()


# Retries, parallel, time-outs -----------------------------------------------

def test_retries_follow_the_tools_rules(tmp_path: Path) -> None:
    refused = closed_port()
    closing = start_device(tmp_path / "closing", "--close-after", "1")
    try:
        with Agent() as agent:
            start = time.monotonic()
            again = agent.clear("127.0.0.1", "PLU", port=refused, retries=2, retry_delay=0.1)
            waited = time.monotonic() - start
            # A refused connect may mend: tried three times, after 0.05-0.1 s
            # and then 0.1-0.2 s.
            assert (again.ok, again.attempts, again.close_code) == (False, 3, 111)
            assert waited >= 0.15
            # A device that closes in order before the end is no passing fault.
            once = agent.upload("127.0.0.1", tmp_path / "up.txt", "PLU", port=closing.port,
                                retries=3, retry_delay=0.05)
            assert (once.ok, once.attempts) == (False, 1)
            for bad in [dict(retries=-1), dict(retries=101), dict(retry_delay=-0.5),
                        dict(retry_delay=3601.0), dict(parallel=-1)]:
                # (the package's words for one exchange, the fleet's for many:
                # "retries: 0 to 100 (a whole number), not -1")
                with pytest.raises(ValueError, match=r"out of range|outside|, not -?[\d.]+$"):
                    agent.clear_many([("127.0.0.1", refused)], "PLU", **bad)
    finally:
        stop_device(closing)
    assert [agent_module.retry_delay_seconds(1.0, attempt, 0.0) for attempt in (2, 3, 4)] == \
        [0.5, 1.0, 2.0]
    assert agent_module.retry_delay_seconds(3000.0, 5, 0.999999) == pytest.approx(3600, 0.001)


def test_parallel_limits_the_open_exchanges(tmp_path: Path) -> None:
    plu_file(tmp_path / "plu.txt", 2000)
    devices = [start_device(tmp_path / f"d{n}") for n in range(4)]
    try:
        spans: Dict[Any, List[float]] = {}

        def progress(target, state: int, count: int, total: int) -> None:
            spans.setdefault(target, []).append(time.monotonic())

        with Agent() as agent:
            results = agent.download_many([("127.0.0.1", d.port) for d in devices],
                                          tmp_path / "plu.txt", "PLU", progress=progress,
                                          parallel=1)
        assert all(r.ok for r in results)
        ordered = sorted((times[0], times[-1]) for times in spans.values())
        assert all(end <= next_start for (_, end), (next_start, _) in zip(ordered, ordered[1:]))
        # Each exchange's own time, not the call's.
        total = ordered[-1][1] - ordered[0][0]
        assert all(r.seconds < total for r in results)
    finally:
        for device in devices:
            stop_device(device)


class TricklingDevice(ScriptedDevice):
    """Answers an upload with `lines`, one every `pause` seconds, then its end."""

    def __init__(self, lines: List[bytes], pause: float) -> None:
        self.pause = pause
        super().__init__(lines)

    def _serve(self) -> None:
        connection, _ = self.listener.accept()
        with connection:
            while not self.command.endswith(b"\t\r\n"):
                self.command += connection.recv(1)
            for line in self.lines:
                time.sleep(self.pause)
                connection.sendall(line)
            connection.sendall(b"END\tPLU\t\r\n")
            self.done.wait(WAIT_SECONDS)


def test_the_timeout_measures_the_devices_silence(scripted, tmp_path: Path) -> None:
    lines = plu_file(tmp_path / "plu.txt", 8)
    device = TricklingDevice(lines, 0.2)
    scripted.append(device)
    with Agent() as agent:
        # 1.6 s in all, never silent for 1 s (a line every 0.2 s leaves the
        # device's thread 0.8 s to spare on a loaded machine).
        result = agent.upload("127.0.0.1", tmp_path / "up.txt", "PLU", port=device.port,
                              timeout=1.0)
    assert (result.ok, result.timed_out, result.count) == (True, False, 8), result
    assert result.seconds >= 1.6


def test_progress_is_not_called_per_line_and_ends_with_the_last_count(device,
                                                                      tmp_path: Path) -> None:
    plu_file(tmp_path / "plu.txt", 20000)
    calls: List[Tuple[int, int, int]] = []
    with Agent() as agent:
        result = agent.download("127.0.0.1", tmp_path / "plu.txt", "PLU", port=device.port,
                                progress=lambda *call: calls.append(call))
    assert result.ok
    seconds = max(result.seconds, 0.25)
    # At each state seen, the count at most four times a second besides.
    assert len(calls) <= 7 + 4 * seconds + 1, (len(calls), seconds)
    assert calls[-1] == (TaskState.CLOSED, 20000, 20000)
    assert [c[0] for c in calls] == sorted(c[0] for c in calls)


def test_collected_agents_leave_no_thread_entries(device, tmp_path: Path) -> None:
    plu_file(tmp_path / "plu.txt", 50)
    for _ in range(10):
        agent = Agent()
        assert agent.download("127.0.0.1", tmp_path / "plu.txt", "PLU", port=device.port).ok
        del agent
    gc.collect()
    names = [t for t in threading.enumerate() if isinstance(t, threading._DummyThread)]
    assert names == []


# Messages in Python's terms -----------------------------------------------

@pytest.mark.parametrize("call, parameter, words", [
    (lambda r: r.set_activity_rule(7, 2, 0, "830", "1730", "0.9"), "rule", "7"),
    (lambda r: r.set_activity_rule(1, 5, 0, "830", "1730", "0.9"), "condition", "5"),
    (lambda r: r.set_activity_rule(1, 2, 0, "8x30", "1730", "0.9"), "lower_bound", "HHMM"),
    (lambda r: r.set_activity_rule(1, 2, 0, "830", "17x30", "0.9"), "upper_bound", "HHMM"),
    (lambda r: r.set_activity_rule(1, 1, 0, "1", "2", "x"), "value", "'x'"),
    (lambda r: r.set_discount(5, "1", 0, "2"), "lower_kind", "5"),
    (lambda r: r.set_discount(1, "1", 9, "2"), "upper_kind", "9"),
    (lambda r: r.set_discount(1, "x", 0, "2"), "lower_bound", "format"),
])
def test_rule_setters_name_pythons_parameters(call, parameter: str, words: str) -> None:
    with Record("PLU") as record, pytest.raises(RecordError) as raised:
        call(record)
    text = str(raised.value)
    assert raised.value.parameter == parameter
    assert text.startswith(f"{parameter}: ") and words in text
    assert "\r" not in text and "\n" not in text and "Error source" not in text


@pytest.mark.parametrize("value, words", [
    (10**20, "100000000000000000000 is out of range for field 2"),
    (-10**12, "-1000000000000 is out of range for field 2"),
    (100000000, "exceeds the value range"),
])
def test_an_integer_out_of_range_says_so(value: int, words: str) -> None:
    with Record("PLU") as record, pytest.raises(RecordError, match=words) as raised:
        record.set(2, value)
    assert raised.value.field == 2


@pytest.mark.parametrize("value, error", [
    (10**8, TypeError), (10**12, TypeError), (1.5, TypeError), (None, TypeError),
    ("1,5,5", ValueError), ("125,1", None), (b"125,1", None),
])
def test_to_double_refuses_what_is_no_text_at_once(value, error) -> None:
    if error is None:
        assert yotsync.to_double(value) == 12.5
    else:
        with pytest.raises(error):
            yotsync.to_double(value)


def test_reprs_lengths_and_the_declaration_sections(tmp_path: Path) -> None:
    record = Record("PLU")
    pack = DataPack("PLU")
    pack.push(record.set(2, 1))
    assert (repr(record), repr(pack), len(pack)) == \
        ("<yotsync.Record PLU>", "<yotsync.DataPack 1 record>", 1)
    pack.close()
    record.close()
    assert (repr(record), repr(pack)) == ("<yotsync.Record closed>", "<yotsync.DataPack closed>")
    with pytest.raises(ValueError, match="closed"):
        len(pack)
    e, c, both = yotsync.constants("e"), yotsync.constants("c"), yotsync.constants()
    assert e + c == both and e and c and "#define" not in e and c.startswith("#define")
