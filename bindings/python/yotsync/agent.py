"""Download, upload and clear exchanges with devices through the library's
TCP agent.

The library runs every exchange on its own worker threads and reports
progress through one callback per task. Here that callback only copies the
task's counters into a queue (it runs with the interpreter lock, which
ctypes takes for it, and never blocks); the thread that asked for the
exchanges reads the queue, calls the host's `progress` in the order of the
events, cuts exchanges that stay silent too long and releases each task once
its last (state 6) event has arrived, after which the library touches it no
more. So no host code runs on a library thread, nothing raised by it can
reach the library, and a task is never released while the library may still
call back.
"""

from __future__ import annotations

import ctypes
import itertools
import os
import queue
import threading
import time
import weakref
from dataclasses import dataclass
from typing import (Any, Callable, Dict, Iterable, List, Mapping, Optional, Sequence, Set,
                    Tuple, Union)

from . import _text, status
from ._native import WINDOWS, YOTTaskCallback, native
from ._text import Category, PathLike, Text

#: Task states as the library reports them, and their names.
STATE_NAMES = status.TASK_STATE_TEXTS

#: Task error values and what they mean.
ERROR_NAMES = status.TASK_ERROR_TEXTS

DEFAULT_PORT = 4001
_DOWNLOAD, _UPLOAD, _CLEAR = 0, 60, 90  # command code = block + category
_KINDS = {_DOWNLOAD: "download", _UPLOAD: "upload", _CLEAR: "clear"}
_POLL_SECONDS = 0.1          # how often a waiting caller looks at time-outs and signals
_ABORT_WAIT_SECONDS = 30.0   # for the closes of exchanges cut because the caller failed
_FOREVER = 0xFFFFFFFF

Target = Union[Text, Tuple[Text, int]]
Progress = Callable[..., Any]


def close_text(code: int) -> str:
    """The system's text for a close code (errno, or a Windows socket code)."""
    if code == 0:
        return "closed in order"
    if WINDOWS:
        return ctypes.FormatError(code).strip()  # type: ignore[attr-defined]
    return os.strerror(code)


@dataclass(frozen=True)
class Result:
    """How one exchange ended. `state` is the last state the task reached
    before its connection closed: 5 (`status.TASK_END_RECEIVED`) for an
    exchange that completed; `ok` also requires no task error."""

    host: Text
    port: int
    kind: str
    category: str
    state: int
    count: int
    total: int
    error: int
    error_name: str
    close_code: int
    close_text: str
    seconds: float
    timed_out: bool = False
    #: The agent's text when the connection could not be started at all.
    connect_error: Optional[str] = None

    @property
    def ok(self) -> bool:
        return (self.state == status.TASK_END_RECEIVED and self.error == status.TASK_ERROR_NONE
                and not self.timed_out)

    @property
    def state_name(self) -> str:
        return STATE_NAMES.get(self.state, str(self.state))


@dataclass(frozen=True)
class _Request:
    """One exchange asked for: the device, the command code, the file."""

    host: Text
    host_bytes: bytes
    port: int
    code: int
    path: bytes

    @property
    def target(self) -> Tuple[Text, int]:
        return (self.host, self.port)


class _Exchange:
    """One task on its way: what the events said so far."""

    def __init__(self, request: _Request, events: "queue.SimpleQueue[Any]") -> None:
        self.request = request
        self.events = events
        self.task: Any = None
        self.connection = 0
        self.started = self.last_event = time.monotonic()
        self.ended: Optional[float] = None
        self.state = status.TASK_CREATED
        self.count = self.total = self.error = self.close_code = 0
        self.timed_out = False
        self.cut = False
        self.connect_error: Optional[str] = None

    def take(self, state: int, count: int, total: int, error: int, close_code: int,
             at: float) -> None:
        self.last_event = at
        if state != status.TASK_CLOSED:
            self.state = state
        self.count, self.total, self.error, self.close_code = count, total, error, close_code

    def release(self) -> None:
        """Lets the task go: only after its state-6 event, or when the agent
        never took it."""
        _exchanges.pop(self.task.contents.userValue, None)
        native().Destroy_YOTTask(self.task)
        self.task = None
        self.ended = time.monotonic()

    @property
    def done(self) -> bool:
        return self.ended is not None

    def result(self) -> Result:
        block = self.request.code - self.request.code % 30
        return Result(host=self.request.host, port=self.request.port, kind=_KINDS[block],
                      category=_text.tag(self.request.code % 30), state=self.state,
                      count=self.count, total=self.total, error=self.error,
                      error_name=ERROR_NAMES.get(self.error, f"error {self.error}"),
                      close_code=self.close_code, close_text=close_text(self.close_code),
                      seconds=(self.ended or time.monotonic()) - self.started,
                      timed_out=self.timed_out, connect_error=self.connect_error)


# The exchanges the library may still call back for, by the key each task
# carries in its userValue. Dictionary reads and writes are atomic under the
# interpreter lock, so the callback needs no lock of its own (a lock here
# could deadlock against a caller waiting inside the library).
_exchanges: Dict[int, _Exchange] = {}
_keys = itertools.count(1)
# Failures of the callback's own few lines, re-raised by a waiting caller.
_callback_failures: "queue.SimpleQueue[BaseException]" = queue.SimpleQueue()


# Set while the callback runs on its thread (see _release_agent).
_in_callback = threading.local()


def _on_progress(connection: int, state: int, task: Any, line: Optional[int],
                 length: int) -> None:
    _in_callback.active = True
    try:
        fields = task.contents
        exchange = _exchanges.get(fields.userValue)
        if exchange is not None:
            exchange.events.put((exchange, state, fields.count, fields.total, fields.error,
                                 fields.closeError, time.monotonic()))
    except BaseException as failure:  # nothing may return into the library raised
        _callback_failures.put(failure)
    finally:
        _in_callback.active = False


def _release_agent(handle: int) -> None:
    """The finalizer of an Agent. The cycle collector may run it on whatever
    thread allocates, a library thread inside the callback included, where
    stopping an agent must not happen: from there it goes to a thread of
    its own."""
    destroy = native().Destroy_YOT_TcpAgent
    if getattr(_in_callback, "active", False):
        threading.Thread(target=destroy, args=(handle,), name="yotsync agent release").start()
    else:
        destroy(handle)


# One callback object for every task, alive as long as the module: the
# library may hold it in any task until that task's last call.
_CALLBACK = YOTTaskCallback(_on_progress)


class Agent:
    """The library's TCP agent: any number of exchanges with devices at the
    same time, on the library's own worker threads.

    Use it as a context manager (started on entry, stopped and released on
    exit), or call close(); an exchange on an agent not yet started starts
    it. Exchanges may be asked for from several threads at once; each call
    blocks until its exchanges have ended and returns their Results, raising
    nothing for a device failure (refused connection, reset, a time-out,
    an error answer).

    `progress`, when given, is called in the calling thread, in the order of
    the events of each exchange, with (state, count, total); the `*_many`
    methods pass the exchange's (host, port) first. An exception it raises
    cuts the call's exchanges and is raised again once they have closed.
    `timeout` (seconds, None for none) cuts an exchange on which no event
    came for that long.
    """

    def __init__(self, bind_address: Optional[Text] = None) -> None:
        lib = native()
        self._bind = None if bind_address is None else _text.encode(bind_address, "ascii",
                                                                     "bind_address")
        self._lock = threading.Lock()  # held around agent calls only, never in a callback
        handle = lib.Create_YOT_TcpAgent()
        if not handle:
            raise MemoryError("the library could not create an agent")
        self._handle: Optional[int] = handle
        self._finalizer = weakref.finalize(self, _release_agent, handle)

    def __enter__(self) -> "Agent":
        self.start()
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def _live(self) -> int:
        if self._handle is None:
            raise ValueError("the Agent has been closed")
        return self._handle

    def start(self) -> None:
        """Starts the worker threads (nothing when already started)."""
        lib = native()
        with self._lock:
            handle = self._live()
            if lib.YOT_Agent_HasStarted(handle):
                return
            if not lib.YOT_Agent_Start(handle, self._bind, 1):
                raise OSError(f"the agent did not start: "
                              f"{_text.decode(lib.YOT_Agent_GetLastErrorDesc(handle), 'ascii')}")

    def close(self) -> None:
        """Stops the agent (every open exchange closes) and releases it."""
        with self._lock:
            self._handle = None
        self._finalizer()

    # One exchange each -------------------------------------------------

    def download(self, host: Text, path: PathLike, category: Category, port: int = DEFAULT_PORT,
                 progress: Optional[Progress] = None, timeout: Optional[float] = None) -> Result:
        """Sends the download data file `path` of `category` to the device."""
        return self._run([self._request(host, port, _DOWNLOAD, category, path)], progress,
                         timeout, False)[0]

    def upload(self, host: Text, path: PathLike, category: Category, port: int = DEFAULT_PORT,
               progress: Optional[Progress] = None, timeout: Optional[float] = None) -> Result:
        """Receives the device's records of `category` into the file `path`
        (created or emptied at once)."""
        return self._run([self._request(host, port, _UPLOAD, category, path)], progress,
                         timeout, False)[0]

    def clear(self, host: Text, category: Category, port: int = DEFAULT_PORT,
              progress: Optional[Progress] = None, timeout: Optional[float] = None) -> Result:
        """Clears `category` on the device."""
        return self._run([self._request(host, port, _CLEAR, category, None)], progress,
                         timeout, False)[0]

    # Many at once ------------------------------------------------------

    def download_many(self, targets: Iterable[Target], path: PathLike, category: Category,
                      progress: Optional[Progress] = None,
                      timeout: Optional[float] = None) -> List[Result]:
        """Sends one download data file to every target (a host, port 4001,
        or a (host, port) pair) at once; the Results in the targets' order."""
        requests = [self._request(*_split(t), _DOWNLOAD, category, path) for t in targets]
        return self._run(requests, progress, timeout, True)

    def upload_many(self, uploads: Mapping[Target, PathLike], category: Category,
                    progress: Optional[Progress] = None,
                    timeout: Optional[float] = None) -> List[Result]:
        """Receives from every target into its own file at once, `uploads`
        mapping each target to its file; the Results in the mapping's order."""
        requests = [self._request(*_split(t), _UPLOAD, category, p) for t, p in uploads.items()]
        return self._run(requests, progress, timeout, True)

    def clear_many(self, targets: Iterable[Target], category: Category,
                   progress: Optional[Progress] = None,
                   timeout: Optional[float] = None) -> List[Result]:
        """Clears `category` on every target at once."""
        requests = [self._request(*_split(t), _CLEAR, category, None) for t in targets]
        return self._run(requests, progress, timeout, True)

    # The machinery -----------------------------------------------------

    @staticmethod
    def _request(host: Text, port: int, block: int, category: Category,
              path: Optional[PathLike]) -> _Request:
        _text.whole(port, "port", 0, 65535)
        return _Request(host=host, host_bytes=_text.host_bytes(host), port=port,
                     code=block + _text.category_number(category),
                     path=b"" if path is None else _text.path_bytes(path))

    def _run(self, requests: Sequence[_Request], progress: Optional[Progress],
             timeout: Optional[float], with_target: bool) -> List[Result]:
        if timeout is not None and not timeout > 0:
            raise ValueError(f"timeout {timeout} is not a positive number of seconds")
        self.start()
        events: "queue.SimpleQueue[Any]" = queue.SimpleQueue()
        exchanges: List[_Exchange] = []
        try:
            for request in requests:
                exchange = _Exchange(request, events)
                exchanges.append(exchange)
                self._begin(exchange)
            failure = self._follow(exchanges, events, progress, timeout, with_target)
        except BaseException:
            self._abort(exchanges, events)
            raise
        if failure is not None:
            raise failure
        return [exchange.result() for exchange in exchanges]

    def _begin(self, exchange: _Exchange) -> None:
        lib = native()
        request = exchange.request
        key = next(_keys) & 0xFFFFFFFF
        _exchanges[key] = exchange  # before the task exists, so no event is missed
        task = lib.Create_YOTTask(request.code, request.path, request.host_bytes, request.port, key,
                                  _CALLBACK, False)
        if not task:
            del _exchanges[key]
            raise MemoryError("the library could not create a task")
        exchange.task = task
        connection = ctypes.c_uint(0)
        with self._lock:
            handle = self._handle
            connected = handle is not None and lib.YOT_Agent_Connect(
                handle, ctypes.byref(connection), task)
            if not connected:
                exchange.connect_error = (
                    "the agent has been closed" if handle is None else
                    _text.decode(lib.YOT_Agent_GetLastErrorDesc(handle), "ascii"))
        exchange.connection = connection.value
        if not connected:
            # No close event follows a refused connect: the task is ours again.
            fields = task.contents
            exchange.take(0, fields.count, fields.total, fields.error, fields.closeError,
                          time.monotonic())
            exchange.release()

    def _disconnect(self, exchange: _Exchange) -> None:
        if exchange.cut or exchange.done:
            return
        exchange.cut = True
        with self._lock:
            if self._handle is not None:
                native().YOT_Agent_Disconnect(self._handle, exchange.connection, 1)

    def _follow(self, exchanges: Sequence[_Exchange], events: "queue.SimpleQueue[Any]",
                progress: Optional[Progress], timeout: Optional[float],
                with_target: bool) -> Optional[BaseException]:
        """Waits until every exchange has closed, calling progress; returns
        what progress raised, if anything."""
        live: Set[_Exchange] = {e for e in exchanges if not e.done}
        failure: Optional[BaseException] = None
        while live:
            try:
                item = events.get(timeout=_POLL_SECONDS)
            except queue.Empty:
                item = None
            if item is not None:
                exchange, state, count, total, error, close_code, at = item
                if exchange.done:
                    continue
                exchange.take(state, count, total, error, close_code, at)
                if progress is not None and failure is None:
                    try:
                        if with_target:
                            progress(exchange.request.target, state, count, total)
                        else:
                            progress(state, count, total)
                    except BaseException as raised:
                        failure = raised
                        for other in live:
                            self._disconnect(other)
                if state == status.TASK_CLOSED:
                    exchange.release()
                    live.discard(exchange)
            if not _callback_failures.empty() and failure is None:
                failure = _callback_failures.get()
                for other in live:
                    self._disconnect(other)
            if timeout is not None:
                now = time.monotonic()
                for exchange in live:
                    if not exchange.cut and now - exchange.last_event > timeout:
                        exchange.timed_out = True
                        self._disconnect(exchange)
        return failure

    def _abort(self, exchanges: Sequence[_Exchange], events: "queue.SimpleQueue[Any]") -> None:
        """The caller failed (an interrupt, say): cuts what still runs and
        releases each task whose close arrives in time. A task whose close
        does not arrive stays unreleased, never released early."""
        live = [e for e in exchanges if e.task is not None and not e.done]
        for exchange in live:
            self._disconnect(exchange)
        deadline = time.monotonic() + _ABORT_WAIT_SECONDS
        while any(not e.done for e in live) and time.monotonic() < deadline:
            try:
                exchange, state, *_ = events.get(timeout=_POLL_SECONDS)
            except queue.Empty:
                continue
            if state == status.TASK_CLOSED and not exchange.done:
                exchange.release()


def _split(target: Target) -> Tuple[Text, int]:
    if isinstance(target, tuple):
        host, port = target
        return host, port
    return target, DEFAULT_PORT
