"""Download, upload and clear exchanges with devices: many at once on the
library's fleet, one at a time through the library's TCP agent.

The `*_many` methods hand their devices and settings to the library's fleet
(YOTFleet), which runs them on its own thread by the rules every host of
the library shares: how many at once, retries, the silence cut, what an
interrupt leaves behind and the words of every outcome. The calling thread
only waits for the run's end in short waits, calls `progress` from what the
fleet tells of each device, and on Ctrl-C, SIGTERM or a raising `progress`
stops the run as an interrupt and gives the results so far with the
exception.

One exchange (download, upload, clear) runs on the library's TCP agent. Its
task is created here without a progress callback, so the library's threads
never wait for the interpreter: the thread that asked for the exchange reads
the task's state and count (the library publishes them for any thread to
poll), calls the host's `progress` a few times a second and at every change
of state it sees, cuts the exchange when its device stays silent too long,
tries a failure again by the tool's retry rules and releases the task once
its state reads 6, after which the library touches it no more.
"""

from __future__ import annotations

import ctypes
import errno
import heapq
import os
import random
import shutil
import signal
import tempfile
import threading
import time
import weakref
from concurrent.futures import Future, ThreadPoolExecutor
from contextlib import contextmanager
from dataclasses import dataclass, field, replace
from typing import (Any, Callable, Dict, Iterable, Iterator, List, Mapping, Optional,
                    Protocol, Sequence, Set, Tuple, TypeVar, Union, cast)


from . import _text, status
from ._fleet import Fleet
from ._native import WINDOWS, YOTTask, YOTTaskCallback, native
from ._output import PARTIAL_SUFFIX, OutputFile, partial_path
from ._text import Category, PathLike, Text
from .checks import check_download
from .status import TaskError, TaskState

#: Task states as the library reports them, and their names.
STATE_NAMES = status.TASK_STATE_TEXTS

#: Task error values and what they mean.
ERROR_NAMES = status.TASK_ERROR_TEXTS

DEFAULT_PORT = 4001
# command code = block + category
_DOWNLOAD, _UPLOAD, _CLEAR = _text.DOWNLOAD_BLOCK, _text.UPLOAD_BLOCK, _text.CLEAR_BLOCK
_KINDS = {_DOWNLOAD: "download", _UPLOAD: "upload", _CLEAR: "clear"}
_POLL_SECONDS = 0.01         # how often the caller reads its tasks' state and count
_PROGRESS_SECONDS = 0.25     # the least time between two calls of progress for one count
_ABORT_WAIT_SECONDS = 30.0   # for the closes of exchanges cut because the caller failed
_REASON_CAPACITY = 512

# The limits of retries and their delay: the tool's.
MAX_RETRIES = 100
MAX_RETRY_DELAY = 3600.0

#: The default silence time-out of the `*_many` runs, the tool's: a device
#: that accepts and never answers ends as "no traffic for 30 s".
DEFAULT_TIMEOUT = 30.0
_FLEET_COMMANDS = {_DOWNLOAD: status.FLEET_DOWNLOAD, _UPLOAD: status.FLEET_UPLOAD,
                   _CLEAR: status.FLEET_CLEAR}

# The package's own reasons, for cuts the library does not know of.
REASON_OK = "ok"
REASON_AGENT_CLOSED = "the agent was closed"
REASON_NO_TRAFFIC = "no traffic for {seconds:g} s"
REASON_INTERRUPTED = "interrupted"
REASON_AGENT_REFUSED = "the agent refused the connect: {text}"
REASON_FILE_FAILURE = "the upload file was not saved: {text}"
MANY_NO_BIND = ("the *_many runs connect from the address the system chooses, not from "
                "bind_address {address}: use download, upload or clear one device at a time")

#: A device to exchange with: a host (port 4001), or a (host, port) pair.
Target = Union[Text, Tuple[Text, int]]
_TargetT = TypeVar("_TargetT", bound=Target)
_TargetContra = TypeVar("_TargetContra", contravariant=True)


class Progress(Protocol):
    """The progress of one exchange: called with its task state, the lines
    so far and the total (a download's lines; 0 until an upload ends). What
    it returns is ignored; what it raises stops the call's exchanges."""

    def __call__(self, __state: TaskState, __count: int, __total: int) -> object: ...


# Either of the two, as the machinery calls it.
_AnyProgress = Callable[..., object]


class ManyProgress(Protocol[_TargetContra]):
    """The progress of each exchange of a `*_many` call: as Progress, with
    the target first, as it was given."""

    def __call__(self, __target: _TargetContra, __state: TaskState, __count: int,
                 __total: int) -> object: ...


class ExchangeError(Exception):
    """Raised by Result.raise_for_status() for an exchange that did not
    finish; `result` is the Result, the message its device and reason."""

    def __init__(self, result: "Result") -> None:
        super().__init__(f"{result.kind} {result.category} with {result.address}: "
                         f"{result.reason}")
        self.result = result


def close_text(code: int) -> str:
    """The system's text for a close code (errno, or a Windows socket code)."""
    if code == 0:
        return "closed in order"
    if WINDOWS:
        text: str = ctypes.FormatError(code)  # type: ignore[attr-defined]
        return text.strip()
    return os.strerror(code)


def _agent_text(raw: Optional[bytes]) -> str:
    """One of the agent's own ASCII texts."""
    return (raw or b"").decode("ascii", "replace")


@dataclass(frozen=True)
class Result:
    """How one exchange with one device ended. `state` is the last state
    the task was seen in before its connection closed: END_RECEIVED for an
    exchange that completed; `ok` also requires no task error and no cut.
    `reason` says in words why it did not finish ("ok" when it did), in the
    tool's words; `seconds` runs from its first connect to its last close;
    `attempts` counts the tries (retries=)."""

    host: str
    port: int
    kind: str
    category: str
    state: TaskState
    count: int
    total: int
    error: TaskError
    error_name: str
    close_code: int
    close_text: str
    seconds: float
    timed_out: bool = False
    #: The agent's text when the connection could not be started at all.
    connect_error: Optional[str] = None
    reason: str = REASON_OK
    attempts: int = 1
    finished: bool = field(default=False, repr=False)

    @property
    def ok(self) -> bool:
        return self.finished

    @property
    def state_name(self) -> str:
        return STATE_NAMES.get(self.state, str(self.state))

    @property
    def address(self) -> str:
        host = self.host
        return f"[{host}]:{self.port}" if ":" in host else f"{host}:{self.port}"

    def raise_for_status(self) -> "Result":
        """Raises ExchangeError unless the exchange finished; else returns it."""
        if not self.ok:
            raise ExchangeError(self)
        return self

    def __repr__(self) -> str:
        return (f"Result({self.kind} {self.category} {self.address}: {self.reason}, "
                f"state={self.state_name!r}, count={self.count}, total={self.total}, "
                f"seconds={self.seconds:.3f}, attempts={self.attempts})")


@dataclass(frozen=True)
class _Request:
    """One exchange asked for: the device, the command code, the file."""

    host: Text
    host_bytes: bytes
    port: int
    code: int
    path: bytes
    given: Any = None  # the target as the caller wrote it, for progress

    @property
    def target(self) -> Tuple[Text, int]:
        return (self.host, self.port)


# Tasks carry no callback: the library's threads never enter the interpreter.
_NO_CALLBACK = YOTTaskCallback()

# Every task created and not yet released, by its address: empty whenever no
# call is running (the tests hold the package to it).
_live_tasks: Set[int] = set()

class _Exchange:
    """One device's exchange on its way: its attempts, what was seen of its
    task, and what was reported of it."""

    def __init__(self, index: int, request: _Request, output: Optional[OutputFile]) -> None:
        self.index = index
        self.request = request
        self.output = output
        self.task: Any = None
        self.fields: Optional[YOTTask] = None
        self.connection = 0
        self.attempts = 0
        self.started: Optional[float] = None
        self.ended: Optional[float] = None
        self.last_move = 0.0
        self.seen: Tuple[int, int] = (-1, -1)   # (state, count) at the last poll
        self.reached = int(TaskState.CREATED)
        self.reported: Tuple[int, int] = (-1, -1)
        self.reported_at = 0.0
        self.count = self.total = self.error = self.close_code = 0
        self.reason = REASON_OK
        self.task_can_retry = False
        self.finished = False
        self.timed_out = False
        self.timeout: Optional[float] = None
        self.interrupted = False
        self.agent_closed = False
        self.cut = False
        self.connect_error: Optional[str] = None

    @property
    def open(self) -> bool:
        return self.task is not None

    def begin_attempt(self, now: float) -> None:
        self.attempts += 1
        if self.started is None:
            self.started = now
        self.last_move = now
        self.seen = (-1, -1)
        self.reached = int(TaskState.CREATED)
        self.reported = (int(TaskState.CREATED), 0)
        self.count = self.total = self.error = self.close_code = 0
        self.reason = REASON_OK
        self.task_can_retry = False
        self.finished = self.timed_out = self.cut = False
        self.connect_error = None

    def poll(self, now: float) -> Tuple[int, int]:
        """The task's state and count now; the last state before the close
        is kept as `reached`."""
        assert self.fields is not None
        state, count = self.fields.state, self.fields.count
        if (state, count) != self.seen:
            self.seen = (state, count)
            self.last_move = now
            if state != TaskState.CLOSED:
                self.reached = state
        return state, count

    def settle(self, agent_closed: bool) -> None:
        """The task read state 6 (or the agent never took it): its outcome
        is taken and it is released, after which the library never touches
        it."""
        fields = self.fields
        assert fields is not None
        self.count, self.total = fields.count, fields.total
        self.error, self.close_code = fields.error, fields.closeError
        library_reason = _task_reason(self.task)
        self.task_can_retry = bool(native().YOT_Task_CanRetry(self.task))
        self.finished = (library_reason == REASON_OK and not self.cut
                         and self.connect_error is None)
        if self.finished:
            self.reached = int(TaskState.END_RECEIVED)
        elif self.count > 0:
            # Lines went or came: at least that state was reached, even
            # when it passed between two polls.
            moving = TaskState.STREAMING if self.request.code < 30 else TaskState.RECEIVING
            self.reached = max(self.reached, int(moving))
        self.agent_closed = agent_closed and not self.finished
        self.reason = self._reason(library_reason)
        _live_tasks.discard(ctypes.addressof(fields))
        native().Destroy_YOTTask(self.task)
        self.task = self.fields = None
        self.ended = time.monotonic()

    def _reason(self, library_reason: str) -> str:
        if self.finished:
            return REASON_OK
        if self.error != TaskError.NONE:
            return library_reason
        if self.agent_closed:
            return REASON_AGENT_CLOSED
        if self.connect_error is not None:
            return REASON_AGENT_REFUSED.format(text=self.connect_error)
        if self.interrupted:
            return REASON_INTERRUPTED
        if self.timed_out:
            return REASON_NO_TRAFFIC.format(seconds=self.timeout)
        return library_reason

    def retry_can_fix(self) -> bool:
        """The tool's rule: a failure of the network or of a device passing
        through a restart, as the library tells it of the closed task, or the
        package's own cut of a silent device; never a finished, interrupted
        or refused one, nor a task error other than a send refused on a
        breaking connection."""
        if self.finished or self.interrupted or self.agent_closed or self.connect_error:
            return False
        if self.timed_out:
            # The package's cut closes in order, which the library cannot
            # tell from a device's own close.
            return self.error in (TaskError.NONE, TaskError.SEND_REFUSED)
        return self.task_can_retry

    def result(self) -> Result:
        request = self.request
        block = request.code - request.code % 30
        end = self.ended if self.ended is not None else time.monotonic()
        host = request.host
        return Result(host=host.decode("ascii", "replace") if isinstance(host, bytes) else host,
                      port=request.port, kind=_KINDS[block],
                      category=_text.tag(request.code % 30),
                      state=cast(TaskState, status.as_enum(TaskState, self.reached)),
                      count=self.count, total=self.total,
                      error=cast(TaskError, status.as_enum(TaskError, self.error)),
                      error_name=ERROR_NAMES.get(self.error, f"error {self.error}"),
                      close_code=self.close_code, close_text=close_text(self.close_code),
                      seconds=0.0 if self.started is None else end - self.started,
                      timed_out=self.timed_out, connect_error=self.connect_error,
                      reason=self.reason, attempts=self.attempts, finished=self.finished)


def _task_reason(task: Any) -> str:
    """The library's words for a closed task's outcome."""
    buffer = ctypes.create_string_buffer(_REASON_CAPACITY)
    native().YOT_Task_GetReasonText(task, buffer, len(buffer))
    return buffer.value.decode("utf-8", "replace")


def retry_delay_seconds(delay: float, attempt: int, unit: float) -> float:
    """The wait before attempt `attempt` (2 is the first retry): `delay`
    doubled for each further retry, at most an hour, times a factor between
    0.5 and 1 taken from `unit` in [0, 1), as the tool waits."""
    doublings = min(max(attempt - 2, 0), 30)
    base = min(delay * 2.0 ** doublings, MAX_RETRY_DELAY)
    return round(base * (0.5 + 0.5 * min(max(unit, 0.0), 1.0)), 3)


class Agent:
    """The library's TCP agent: any number of exchanges with devices at the
    same time, on the library's own worker threads.

    Use it as a context manager (started on entry, stopped and released on
    exit), or call close(); an exchange on an agent not yet started starts
    it. Exchanges may be asked for from several threads at once; each call
    blocks until its exchanges have ended and returns their Results, raising
    nothing for a device failure (refused connection, reset, a time-out, an
    error answer): `Result.raise_for_status()` turns one into ExchangeError.

    `progress`, when given, is called in the calling thread with (state,
    count, total), the `*_many` methods passing the exchange's target (as given)
    first: at each change of state seen, with a changed count at most four
    times a second, and last with state 6 and the final count. An exception
    it raises cuts the call's exchanges and is raised again once they have
    closed. `timeout` (seconds, None for none) cuts an exchange whose device
    was silent that long: neither its state nor its count moved.
    """

    def __init__(self, bind_address: Optional[Text] = None) -> None:
        lib = native()
        self._bind = None if bind_address is None else _text.encode(bind_address, "ascii",
                                                                     "bind_address")
        self._lock = threading.Lock()  # held around agent calls only
        self._fleets: Set[Fleet] = set()  # the runs of the *_many calls going on
        handle = lib.Create_YOT_TcpAgent()
        if not handle:
            raise MemoryError("the library could not create an agent")
        self._handle: Optional[int] = handle
        self._finalizer = weakref.finalize(self, lib.Destroy_YOT_TcpAgent, handle)

    def __enter__(self) -> "Agent":
        self.start()
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __repr__(self) -> str:
        return f"<yotsync.Agent {'closed' if self._handle is None else 'open'}>"

    def _live(self) -> int:
        if self._handle is None:
            raise ValueError("the Agent has been closed")
        return self._handle

    @property
    def closed(self) -> bool:
        return self._handle is None

    def start(self) -> None:
        """Starts the worker threads (nothing when already started)."""
        lib = native()
        with self._lock:
            handle = self._live()
            if lib.YOT_Agent_HasStarted(handle):
                return
            if not lib.YOT_Agent_Start(handle, self._bind, 1):
                raise OSError(f"the agent did not start: "
                              f"{_agent_text(lib.YOT_Agent_GetLastErrorDesc(handle))}")

    def close(self) -> None:
        """Stops the agent (every open exchange closes, its Result saying
        "the agent was closed") and releases it."""
        with self._lock:
            self._handle = None
            for fleet in self._fleets:  # their devices end as interrupted
                fleet.stop()
        self._finalizer()

    # One exchange each -------------------------------------------------

    def download(self, host: Text, path: PathLike, category: Category, port: int = DEFAULT_PORT,
                 progress: Optional[Progress] = None,
                 timeout: Optional[float] = DEFAULT_TIMEOUT, *,
                 strict: bool = False, retries: int = 0, retry_delay: float = 1.0) -> Result:
        """Sends the download data file `path` of `category` to the device,
        once the library's file check let the file go (DataFileError
        otherwise; `strict` refuses skipped lines too)."""
        check_download(path, category, strict)
        requests = [self._request(host, port, _DOWNLOAD, category, path)]
        return self._run(requests, None, progress, timeout, False, 0, retries, retry_delay)[0]

    def upload(self, host: Text, path: PathLike, category: Category, port: int = DEFAULT_PORT,
               progress: Optional[Progress] = None, timeout: Optional[float] = DEFAULT_TIMEOUT, *,
               keep_partial: bool = False, retries: int = 0, retry_delay: float = 1.0) -> Result:
        """Receives the device's records of `category` into the file `path`:
        a temporary file beside it replaces it only once the exchange
        finished, so a failed upload leaves the previous file as it was
        (with `keep_partial` what came is kept as PATH.partial)."""
        requests = [self._request(host, port, _UPLOAD, category, path)]
        return self._run(requests, [(path, keep_partial)], progress, timeout, False, 0, retries,
                         retry_delay)[0]

    def clear(self, host: Text, category: Category, port: int = DEFAULT_PORT,
              progress: Optional[Progress] = None, timeout: Optional[float] = DEFAULT_TIMEOUT, *,
              retries: int = 0, retry_delay: float = 1.0) -> Result:
        """Clears `category` on the device."""
        requests = [self._request(host, port, _CLEAR, category, None)]
        return self._run(requests, None, progress, timeout, False, 0, retries, retry_delay)[0]

    # Many at once: the library's fleet ---------------------------------

    def download_many(self, targets: Union[Iterable[Target], Tuple[Text, int]],
                      path: PathLike, category: Category,
                      progress: Optional[ManyProgress[Any]] = None,
                      timeout: Optional[float] = DEFAULT_TIMEOUT, *,
                      strict: bool = False, replace: bool = False, parallel: int = 0,
                      retries: int = 0, retry_delay: float = 1.0) -> List[Result]:
        """Sends one download data file to every target (a host, port 4001;
        "HOST:PORT" or "[IPv6]:PORT"; a (host, port) pair; or one pair
        alone), at most `parallel` at once (0: all the library can hold
        open); the Results in the targets' order. The file is checked first
        and a device named twice is refused, before any device is
        contacted. A download adds to what a device holds; with `replace`
        each device's records of the category are cleared first, then the
        file is downloaded (a device whose clear fails gets no download; one
        whose download fails after its clear is left holding none of the
        category). The run is the library's fleet; see `*_many` above."""
        check_download(path, category, strict)
        return self._many(_DOWNLOAD, category, _collection(targets, "targets"), progress,
                          timeout, parallel, retries, retry_delay, path=path, strict=strict,
                          replace=replace)

    def upload_many(self, uploads: Mapping[_TargetT, PathLike], category: Category,
                    progress: Optional[ManyProgress[_TargetT]] = None,
                    timeout: Optional[float] = DEFAULT_TIMEOUT, *,
                    keep_partial: bool = False, parallel: int = 0, retries: int = 0,
                    retry_delay: float = 1.0) -> List[Result]:
        """Receives from every target into its own file, `uploads` mapping
        each target to its file, each complete or absent as for upload()
        (an interrupted call keeps the files that had finished); the Results
        in the mapping's order. Two targets that are one file and a device
        named twice are refused before any contact."""
        if not isinstance(uploads, Mapping):
            raise TypeError(f"uploads maps each target to its file, not "
                            f"{type(uploads).__name__}")
        _refuse_one_file_twice(list(uploads.items()))
        return self._many(_UPLOAD, category, list(uploads), progress, timeout, parallel, retries,
                          retry_delay, files=list(uploads.values()), keep_partial=keep_partial)

    def clear_many(self, targets: Union[Iterable[Target], Tuple[Text, int]],
                   category: Category, progress: Optional[ManyProgress[Any]] = None,
                   timeout: Optional[float] = DEFAULT_TIMEOUT, *,
                   parallel: int = 0, retries: int = 0, retry_delay: float = 1.0) -> List[Result]:
        """Clears `category` on every target."""
        return self._many(_CLEAR, category, _collection(targets, "targets"), progress, timeout,
                          parallel, retries, retry_delay)

    def _many(self, block: int, category: Category, targets: Sequence[Any],
              progress: Optional[_AnyProgress], timeout: Optional[float], parallel: int,
              retries: int, retry_delay: float, *, path: Optional[PathLike] = None,
              files: Optional[Sequence[PathLike]] = None, keep_partial: bool = False,
              strict: bool = False, replace: bool = False) -> List[Result]:
        """One run of the library's fleet over `targets`, followed from the
        calling thread; every rule of the run is the fleet's."""
        self._live()
        if self._bind is not None:
            # The fleet connects from the address the system chooses.
            raise ValueError(MANY_NO_BIND.format(address=self._bind.decode("ascii")))
        number = _text.category_number(category)
        settings = _fleet_settings(timeout, parallel, retries, retry_delay)
        fleet = Fleet()
        staging: Optional[_Staging] = None
        try:
            for index, target in enumerate(targets):
                address, port = _fleet_address(target)
                # Uploads are named by their place, for their files' names.
                fleet.add_device(address, port, None if files is None else str(index + 1))
            fleet.set_command(_FLEET_COMMANDS[block], number)
            for option, value in settings:
                fleet.set_option(option, value)
            fleet.check_devices()
            if path is not None:
                fleet.set_file(_text.path_bytes(path))
                fleet.set_option(status.FLEET_STRICT, int(strict))
                fleet.set_option(status.FLEET_REPLACE, int(replace))
            if files is not None:
                staging = _Staging(files, keep_partial)
                fleet.set_file(_text.path_bytes(staging.pattern))
                fleet.set_option(status.FLEET_FILE_BY_DEVICE, 1)
                fleet.set_option(status.FLEET_KEEP_PARTIAL, int(keep_partial))
            if not targets:
                return []
            fleet.start()  # a refusal (a device named twice, say): ValueError, no contact
            with self._lock:
                self._fleets.add(fleet)
            try:
                _follow(fleet, targets, progress, staging)
            except BaseException as raised:
                # Ctrl-C, SIGTERM or a raising progress: the fleet stops as
                # for an interrupt, the finished files are kept, and the
                # results so far go with the exception.
                fleet.stop()
                fleet.wait(None)
                setattr(raised, "results", self._many_results(fleet, block, number, staging))
                raise
            finally:
                with self._lock:
                    self._fleets.discard(fleet)
            if fleet.state == status.FLEET_REFUSED:
                raise ValueError(fleet.text(status.FLEET_TEXT_CHECK).strip() or
                                 fleet.refusal())
            return self._many_results(fleet, block, number, staging)
        finally:
            if staging is not None:
                staging.close()
            fleet.close()

    @staticmethod
    def _many_results(fleet: Fleet, block: int, category: int,
                      staging: Optional["_Staging"]) -> List[Result]:
        results = []
        for index in range(fleet.device_count):
            result = _fleet_result(fleet, index, block, category)
            if staging is not None:
                result = staging.deliver(index, result, fleet)
            results.append(result)
        return results

    # The machinery -----------------------------------------------------

    @staticmethod
    def _request(host: Text, port: int, block: int, category: Category,
                 path: Optional[PathLike], given: Any = None) -> _Request:
        _text.whole(port, "port", 0, 65535)
        return _Request(host=host, host_bytes=_text.host_bytes(host), port=port,
                        code=block + _text.category_number(category),
                        path=b"" if path is None else _text.path_bytes(path), given=given)

    def _run(self, requests: Sequence[_Request],
             files: Optional[Sequence[Tuple[PathLike, bool]]], progress: Optional[_AnyProgress],
             timeout: Optional[float], with_target: bool, parallel: int, retries: int,
             retry_delay: float) -> List[Result]:
        if timeout is not None:
            if isinstance(timeout, bool) or not isinstance(timeout, (int, float)):
                raise TypeError(f"timeout is a number of seconds, not {type(timeout).__name__}")
            if not 0 < timeout < 2**32 / 1000:
                raise ValueError(f"timeout {timeout} is out of range: a positive number of "
                                 f"seconds, less than {2**32 // 1000}")
        _text.whole(parallel, "parallel", 0, _text.INT_MAX)
        _text.whole(retries, "retries", 0, MAX_RETRIES)
        if isinstance(retry_delay, bool) or not isinstance(retry_delay, (int, float)):
            raise TypeError(f"retry_delay is a number of seconds, not "
                            f"{type(retry_delay).__name__}")
        if not 0 <= retry_delay <= MAX_RETRY_DELAY:
            raise ValueError(f"retry_delay {retry_delay} is out of range: 0 to "
                             f"{MAX_RETRY_DELAY:g} seconds")
        self.start()
        outputs: List[Optional[OutputFile]] = []
        exchanges: List[_Exchange] = []
        try:
            for index, request in enumerate(requests):
                output = None
                if files is not None:
                    target, keep = files[index]
                    output = OutputFile(os.fsdecode(os.fspath(target)), keep)
                outputs.append(output)
                exchanges.append(_Exchange(index, request, output))
            runner = _Run(self, exchanges, progress, timeout, with_target, parallel, retries,
                          retry_delay)
            runner.follow()
        except BaseException:
            for exchange in exchanges:
                if exchange.output is not None:
                    exchange.output.abandon()
            raise
        results = []
        for exchange in exchanges:
            if exchange.output is not None:
                try:
                    if exchange.finished:
                        exchange.output.commit()
                    else:
                        exchange.output.abandon()
                except OSError as failure:
                    exchange.finished = False
                    exchange.reason = REASON_FILE_FAILURE.format(text=failure)
            results.append(exchange.result())
        return results

    def _connect(self, exchange: _Exchange) -> None:
        """Starts one attempt: a new task (an upload's empties its file) and
        its connection."""
        lib = native()
        request = exchange.request
        path = request.path if exchange.output is None else _text.path_bytes(exchange.output.path)
        task = lib.Create_YOTTask(request.code, path, request.host_bytes, request.port, 0,
                                  _NO_CALLBACK, False)
        if not task:
            raise MemoryError("the library could not create a task")
        exchange.task = task
        exchange.fields = task.contents
        _live_tasks.add(ctypes.addressof(task.contents))
        exchange.begin_attempt(time.monotonic())
        connection = ctypes.c_uint(0)
        with self._lock:
            handle = self._handle
            connected = handle is not None and lib.YOT_Agent_Connect(
                handle, ctypes.byref(connection), task)
            if not connected:
                exchange.connect_error = (
                    REASON_AGENT_CLOSED if handle is None else
                    _agent_text(lib.YOT_Agent_GetLastErrorDesc(handle)))
        exchange.connection = connection.value
        if not connected and task.contents.state != TaskState.CLOSED:
            # No close follows a refused connect: the task is the host's again.
            exchange.settle(self._handle is None)

    def _disconnect(self, exchange: _Exchange) -> None:
        if exchange.cut or not exchange.open:
            return
        exchange.cut = True
        with self._lock:
            if self._handle is not None:
                native().YOT_Agent_Disconnect(self._handle, exchange.connection, 1)


class _Run:
    """One call's exchanges followed to their ends on the caller's thread:
    polling, progress, silence, the parallel limit and the retries."""

    def __init__(self, agent: Agent, exchanges: List[_Exchange], progress: Optional[_AnyProgress],
                 timeout: Optional[float], with_target: bool, parallel: int, retries: int,
                 retry_delay: float) -> None:
        self.agent = agent
        self.exchanges = exchanges
        self.progress = progress
        self.timeout = timeout
        self.with_target = with_target
        self.parallel = parallel or len(exchanges)
        self.retries = retries
        self.retry_delay = retry_delay
        self.random = random.Random()
        self.due: List[int] = list(range(len(exchanges)))[::-1]  # first devices last: pop()
        self.waiting: List[Tuple[float, int, int]] = []          # (due time, order, index)
        self.open: List[_Exchange] = []
        self.failure: Optional[BaseException] = None

    def follow(self) -> None:
        try:
            self._loop()
        except BaseException:
            self._abort()
            raise
        if self.failure is not None:
            raise self.failure

    def _start_due(self, now: float) -> None:
        while self.waiting and self.waiting[0][0] <= now:
            _, _, index = heapq.heappop(self.waiting)
            self.due.append(index)
        while self.due and len(self.open) < self.parallel and self.failure is None:
            exchange = self.exchanges[self.due.pop()]
            exchange.timeout = self.timeout
            self.agent._connect(exchange)
            if exchange.open:
                self.open.append(exchange)
            else:
                self._ended(exchange, now)

    def _ended(self, exchange: _Exchange, now: float) -> None:
        if (self.failure is None and exchange.attempts <= self.retries
                and exchange.retry_can_fix()):
            delay = retry_delay_seconds(self.retry_delay, exchange.attempts + 1,
                                        self.random.random())
            heapq.heappush(self.waiting, (now + delay, len(self.waiting), exchange.index))
        else:
            self._report(exchange, int(TaskState.CLOSED), exchange.count, exchange.total, now)

    def _report(self, exchange: _Exchange, state: int, count: int, total: int,
                now: float) -> None:
        exchange.reported = (state, count)
        exchange.reported_at = now
        if self.progress is None or self.failure is not None:
            return
        try:
            shown = status.as_enum(TaskState, state)
            if self.with_target:
                self.progress(exchange.request.given, shown, count, total)
            else:
                self.progress(shown, count, total)
        except BaseException as raised:
            self.failure = raised
            for other in self.open:
                self.agent._disconnect(other)
            self.due.clear()
            self.waiting.clear()

    def _loop(self) -> None:
        self._start_due(time.monotonic())
        while self.open or self.due or self.waiting:
            now = time.monotonic()
            still: List[_Exchange] = []
            for exchange in self.open:
                state, count = exchange.poll(now)
                if state == TaskState.CLOSED:
                    exchange.settle(self.agent.closed)
                    self._ended(exchange, now)
                    continue
                still.append(exchange)
                if state != exchange.reported[0] or (
                        count != exchange.reported[1]
                        and now - exchange.reported_at >= _PROGRESS_SECONDS):
                    assert exchange.fields is not None
                    self._report(exchange, state, count, exchange.fields.total, now)
                if (self.timeout is not None and not exchange.cut
                        and state != TaskState.END_RECEIVED
                        and now - exchange.last_move >= self.timeout):
                    exchange.timed_out = True
                    self.agent._disconnect(exchange)
            self.open = still
            self._start_due(now)
            if self.open:
                time.sleep(_POLL_SECONDS)
            elif self.waiting and not self.due:
                time.sleep(max(0.0, min(self.waiting[0][0] - time.monotonic(), 0.1)))

    def _abort(self) -> None:
        """The caller failed (an interrupt, say): cuts what still runs and
        releases each task whose close arrives in time. A task whose close
        does not arrive stays unreleased, never released early."""
        for exchange in self.open:
            exchange.interrupted = True
            self.agent._disconnect(exchange)
        deadline = time.monotonic() + _ABORT_WAIT_SECONDS
        while self.open and time.monotonic() < deadline:
            still = []
            for exchange in self.open:
                if exchange.poll(time.monotonic())[0] == TaskState.CLOSED:
                    exchange.settle(self.agent.closed)
                else:
                    still.append(exchange)
            self.open = still
            if self.open:
                time.sleep(_POLL_SECONDS)


# The *_many runs on the fleet ----------------------------------------------

def _fleet_settings(timeout: Optional[float], parallel: int, retries: int,
                    retry_delay: float) -> List[Tuple[int, float]]:
    """The fleet's settings for a call's arguments; their ranges are the
    fleet's, which refuses a value out of range with its own words."""
    for value, name in ((timeout, "timeout"), (retry_delay, "retry_delay")):
        if value is not None and (isinstance(value, bool) or
                                  not isinstance(value, (int, float))):
            raise TypeError(f"{name} is a number of seconds, not {type(value).__name__}")
    for value, name in ((parallel, "parallel"), (retries, "retries")):
        _text.whole(value, name)
    # None: no silence cut, which the fleet writes as 0.
    silence = 0.0 if timeout is None else float(timeout)
    if timeout is not None and silence <= 0:
        raise ValueError(f"timeout {timeout} is out of range: a positive number of seconds, "
                         f"or None for none")
    return [(status.FLEET_SILENCE_TIMEOUT, silence), (status.FLEET_PARALLEL, parallel),
            (status.FLEET_RETRIES, retries), (status.FLEET_RETRY_DELAY, retry_delay)]


def _fleet_address(target: Any) -> Tuple[bytes, int]:
    """A target as the fleet takes a device: a (host, port) pair by its
    parts, a host by itself ("HOST", "HOST:PORT", "[IPv6]:PORT", port 0
    letting the fleet read it)."""
    if isinstance(target, tuple):
        if len(target) != 2:
            raise TypeError(f"a target is a host or a (host, port) pair, not {target!r}")
        host, port = target
        _text.whole(port, "port", 1, 65535)
        return _text.host_bytes(host), port
    return _text.host_bytes(target), 0


@contextmanager
def _sigterm_as_interrupt() -> Iterator[None]:
    """SIGTERM during a run ends it as Ctrl-C does (as the tool ends on
    it): KeyboardInterrupt, after the finished files are in place. Only in
    the main thread, and only where SIGTERM still has its default action."""
    if (threading.current_thread() is not threading.main_thread()
            or signal.getsignal(signal.SIGTERM) is not signal.SIG_DFL):
        yield
        return

    def interrupt(number: int, frame: Any) -> None:
        raise KeyboardInterrupt("SIGTERM")

    signal.signal(signal.SIGTERM, interrupt)
    try:
        yield
    finally:
        signal.signal(signal.SIGTERM, signal.SIG_DFL)


def _follow(fleet: Fleet, targets: Sequence[Any], progress: Optional[_AnyProgress],
            staging: Optional["_Staging"]) -> None:
    """Waits for the run's end in short waits, so that Ctrl-C and SIGTERM
    reach the caller; between them, with `progress`, each device's state
    and count as Agent's docstring says, and each finished upload put in
    place at once (so that nothing finished waits for the others)."""
    reports = None if progress is None else _FleetProgress(fleet, targets, progress)
    with _sigterm_as_interrupt():
        while True:
            ended = fleet.wait()
            if staging is not None:
                staging.deliver_finished(fleet)
            if reports is not None:
                reports.poll()
            if ended:
                return


class _FleetProgress:
    """The calls of a `*_many` progress: at each task state seen, with a
    changed count at most four times a second, and last with state 6 once a
    device has its outcome (after its last attempt)."""

    _ENDED = (status.DEVICE_OK, status.DEVICE_FAILED, status.DEVICE_INTERRUPTED)

    def __init__(self, fleet: Fleet, targets: Sequence[Any], progress: _AnyProgress) -> None:
        self.fleet = fleet
        self.targets = targets
        self.progress = progress
        # A task's start (state 0) is no news: the first call is its command.
        self.reported: List[Tuple[int, int]] = [(int(TaskState.CREATED), 0)] * len(targets)
        self.reported_at = [0.0] * len(targets)
        self.open = set(range(len(targets)))

    def poll(self) -> None:
        fleet = self.fleet
        now = time.monotonic()
        for index in sorted(self.open):
            device = fleet.value(index, status.FLEET_VALUE_STATE)
            if device == status.DEVICE_WAITING or device == status.DEVICE_RETRY_WAIT:
                continue
            lines = fleet.value(index, status.FLEET_VALUE_LINES)
            total = fleet.value(index, status.FLEET_VALUE_TOTAL)
            if device in self._ENDED:
                self.open.discard(index)
                self._report(index, int(TaskState.CLOSED), lines, total, now)
                continue
            state = fleet.value(index, status.FLEET_VALUE_TASK_STATE)
            last_state, last_count = self.reported[index]
            if state != last_state or (lines != last_count and
                                       now - self.reported_at[index] >= _PROGRESS_SECONDS):
                self._report(index, state, lines, total, now)

    def _report(self, index: int, state: int, count: int, total: int, now: float) -> None:
        self.reported[index] = (state, count)
        self.reported_at[index] = now
        self.progress(self.targets[index], status.as_enum(TaskState, state), count, total)


def _fleet_result(fleet: Fleet, index: int, block: int, category: int) -> Result:
    """One device's outcome in the fleet's numbers and words."""
    def value(which: int) -> int:
        return fleet.value(index, which)

    reason = fleet.device_text(index, status.FLEET_DEVICE_REASON) or REASON_OK
    error = value(status.FLEET_VALUE_ERROR)
    return Result(host=fleet.device_text(index, status.FLEET_DEVICE_HOST),
                  port=value(status.FLEET_VALUE_PORT), kind=_KINDS[block],
                  category=_text.tag(category),
                  state=cast(TaskState, status.as_enum(TaskState,
                                                       value(status.FLEET_VALUE_REACHED))),
                  count=value(status.FLEET_VALUE_LINES), total=value(status.FLEET_VALUE_TOTAL),
                  error=cast(TaskError, status.as_enum(TaskError, error)),
                  error_name=ERROR_NAMES.get(error, f"error {error}"),
                  close_code=value(status.FLEET_VALUE_CLOSE_CODE),
                  close_text=fleet.device_text(index, status.FLEET_DEVICE_CLOSE_TEXT),
                  seconds=max(value(status.FLEET_VALUE_MILLISECONDS), 0) / 1000.0,
                  timed_out=reason.startswith(_SILENCE_REASON),
                  reason=reason, attempts=max(value(status.FLEET_VALUE_ATTEMPTS), 0),
                  finished=value(status.FLEET_VALUE_FINISHED) == 1)


# How many finished uploads are put in place at once.
_PLACERS = 8
# The start of the fleet's reason for its silence cut ("no traffic for 30 s").
_SILENCE_REASON = "no traffic for "


class _Staging:
    """The files of an upload_many: the fleet writes each device's file,
    complete or absent, into a folder of its own (beside the first target),
    named as the fleet names them; a finished one then replaces its target
    as the package replaces any output (OutputFile), an unfinished one is
    dropped or, with keep_partial, kept as TARGET.partial."""

    def __init__(self, files: Sequence[PathLike], keep_partial: bool) -> None:
        self.keep_partial = keep_partial
        self.outputs: List[OutputFile] = []
        self.failures: Dict[int, str] = {}  # the outputs that could not be put in place
        self._finished_seen = 0
        # Putting a file in place waits for the disk (OutputFile.commit
        # syncs it first): a few at once, beside the run, not one by one.
        self._placing: Dict[int, "Future[None]"] = {}
        self._placers: Optional[ThreadPoolExecutor] = None
        try:
            for path in files:
                self.outputs.append(OutputFile(os.fsdecode(os.fspath(path))))
            first = os.path.dirname(os.path.abspath(self.outputs[0].target)) if files else None
            self.folder = tempfile.mkdtemp(prefix=".yotsync-upload.", dir=first)
        except BaseException:
            self._abandon()
            raise
        self.pattern = os.path.join(self.folder, "upload.txt")

    def deliver_finished(self, fleet: Fleet) -> None:
        """Puts in place the files of the devices that have finished since
        the last look (the fleet's count of them tells when to look)."""
        finished = fleet.count(status.DEVICE_OK)
        if finished == self._finished_seen:
            return
        waiting = False
        for index in range(len(self.outputs)):
            if index not in self._placing and not self.outputs[index].done and \
                    fleet.value(index, status.FLEET_VALUE_FINISHED) == 1:
                # A device may read finished a moment before its file is
                # renamed into place: that one is looked at again next time
                # (and at the end of the run for certain).
                if os.path.exists(fleet.device_file(index)):
                    self._put_in_place(index, fleet)
                else:
                    waiting = True
        if not waiting:
            self._finished_seen = finished

    def _put_in_place(self, index: int, fleet: Fleet) -> None:
        if self._placers is None:
            self._placers = ThreadPoolExecutor(max_workers=_PLACERS,
                                               thread_name_prefix="yotsync-upload")
        self._placing[index] = self._placers.submit(self._place, index,
                                                    fleet.device_file(index))

    def _place(self, index: int, written: str) -> None:
        output = self.outputs[index]
        try:
            _move_into(written, output)
            output.commit()
        except OSError as failure:
            output.abandon()
            self.failures[index] = REASON_FILE_FAILURE.format(text=failure)

    def _placed(self, index: int) -> None:
        """Waits until device `index`'s file is in place, if it is on its way."""
        placing = self._placing.get(index)
        if placing is not None:
            placing.result()

    def deliver(self, index: int, result: Result, fleet: Fleet) -> Result:
        """Device `index`'s file in place once the run has ended (the
        finished one, or with keep_partial what came of an unfinished one
        as TARGET.partial); a finished file that cannot be put in place
        makes the result unfinished, with the system's reason."""
        output = self.outputs[index]
        if result.finished and index not in self._placing and not output.done:
            self._put_in_place(index, fleet)
        self._placed(index)
        if index in self.failures:
            return replace(result, finished=False, reason=self.failures[index])
        if result.finished:
            return result
        output.abandon()
        kept = fleet.device_file(index) + PARTIAL_SUFFIX
        if self.keep_partial and os.path.exists(kept):
            try:
                partial = OutputFile(partial_path(output.target))
            except OSError:
                return result  # what came is lost; the reason stays the device's
            try:
                _move_into(kept, partial)
                partial.commit()
            except OSError:
                partial.abandon()
        return result

    def close(self) -> None:
        """Drops every output not put in place, and the folder."""
        if self._placers is not None:
            self._placers.shutdown(wait=True)
        self._abandon()
        shutil.rmtree(self.folder, ignore_errors=True)

    def _abandon(self) -> None:
        for output in self.outputs:
            output.abandon()  # nothing once committed


def _move_into(written: str, output: OutputFile) -> None:
    """The fleet's finished file as the output's content: renamed onto the
    output's temporary file (its permissions kept), or copied where the two
    are on different file systems or the target is written in place."""
    if not output.in_place:
        mode = os.stat(output.path).st_mode
        try:
            os.replace(written, output.path)
            os.chmod(output.path, mode)
            return
        except OSError as failure:
            if failure.errno != errno.EXDEV:
                raise
    shutil.copyfile(written, output.path)


def _collection(targets: Any, name: str) -> List[Target]:
    """The targets as a list; one (host, port) pair is one target, and a
    lone str or bytes, which would iterate character by character, is
    refused."""
    if isinstance(targets, (str, bytes, bytearray)):
        raise TypeError(f"{name} is a collection of targets, not a single "
                        f"{type(targets).__name__} (write [{targets!r}])")
    if (isinstance(targets, tuple) and len(targets) == 2 and isinstance(targets[1], int)
            and isinstance(targets[0], (str, bytes))):
        return [cast(Target, targets)]
    return list(targets)








def _refuse_one_file_twice(uploads: Sequence[Tuple[Target, PathLike]]) -> None:
    """Two uploads into one file would leave one device's records in it."""
    seen: Dict[Any, int] = {}
    for index, (_, path) in enumerate(uploads):
        name = os.fsdecode(os.fspath(path))
        keys: List[Any] = [os.path.normcase(os.path.realpath(name))]
        try:
            info = os.stat(name)
            keys.append((info.st_dev, info.st_ino))
        except OSError:
            pass
        for key in keys:
            first = seen.setdefault(key, index)
            if first != index:
                other = os.fsdecode(os.fspath(uploads[first][1]))
                raise ValueError(f"{other!r} (target {first + 1}) and {name!r} "
                                 f"(target {index + 1}) are one file")



