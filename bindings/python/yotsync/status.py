"""The library's fixed numbers under the names of include/yotsync.h, less
its YOT_ prefix: the task's states and errors, the agent's states and error
codes, the results of the pull functions, the reasons of the data file
check and the upload reader and the reader's results, each table with the
header's texts. The values never change (devices, hosts and stored files rely on
them); tests/test_declarations.py holds every name, value and text here
against the header's tables. Each table is also an IntEnum (TaskState,
TaskError, AgentState, AgentError, PullResult, LineReason) whose members equal the
plain numbers and print by name."""

from __future__ import annotations

import enum
from typing import Dict, Type, TypeVar

# YOT_TASK_STATE_MAP: YOTTask.state and the progress callback's state.
TASK_CREATED = 0
TASK_COMMAND_SENT = 1
TASK_STREAMING = 2
TASK_RECEIVING = 3
TASK_END_SENT = 4
TASK_END_RECEIVED = 5
TASK_CLOSED = 6  # every task's last event

TASK_STATE_TEXTS: Dict[int, str] = {
    TASK_CREATED: "created",
    TASK_COMMAND_SENT: "command sent",
    TASK_STREAMING: "streaming",
    TASK_RECEIVING: "receiving",
    TASK_END_SENT: "end sent",
    TASK_END_RECEIVED: "end received",
    TASK_CLOSED: "closed",
}

# YOT_TASK_ERROR_MAP: YOTTask.error.
TASK_ERROR_NONE = 0
TASK_ERROR_FILE_NOT_OPEN = 1
TASK_ERROR_NO_COMMAND = 2
TASK_ERROR_SEND_REFUSED = 3
TASK_ERROR_FOREIGN_LINE = 4
TASK_ERROR_LINE_TOO_LONG = 5
TASK_ERROR_EMPTY_FILE = 6
TASK_ERROR_UPLOAD_WRITE = 7

TASK_ERROR_TEXTS: Dict[int, str] = {
    TASK_ERROR_NONE: "none",
    TASK_ERROR_FILE_NOT_OPEN: "the file did not open",
    TASK_ERROR_NO_COMMAND: "the code is no command",
    TASK_ERROR_SEND_REFUSED: "the engine refused a line",
    TASK_ERROR_FOREIGN_LINE: "a line did not belong to the exchange",
    TASK_ERROR_LINE_TOO_LONG: "more than 4096 bytes without a line end",
    TASK_ERROR_EMPTY_FILE: "the download data file has no lines",
    TASK_ERROR_UPLOAD_WRITE: "the upload file could not be written",
}

# YOT_AGENT_STATE_MAP: YOT_Agent_GetState.
AGENT_STARTING = 0
AGENT_STARTED = 1
AGENT_STOPPING = 2
AGENT_STOPPED = 3

AGENT_STATE_TEXTS: Dict[int, str] = {
    AGENT_STARTING: "starting",
    AGENT_STARTED: "started",
    AGENT_STOPPING: "stopping",
    AGENT_STOPPED: "stopped",
}

# YOT_AGENT_ERROR_MAP: YOT_Agent_GetLastError, with the texts of
# YOT_Agent_GetLastErrorDesc.
AGENT_ERROR_NONE = 0
AGENT_ERROR_ILLEGAL_STATE = 1
AGENT_ERROR_INVALID_PARAMETER = 2
AGENT_ERROR_SOCKET_CREATE = 3
AGENT_ERROR_SOCKET_BIND = 4
AGENT_ERROR_SOCKET_PREPARE = 5
AGENT_ERROR_SOCKET_LISTEN = 6
AGENT_ERROR_COMPLETION_PORT_CREATE = 7
AGENT_ERROR_WORKER_THREAD_CREATE = 8
AGENT_ERROR_DETECTOR_THREAD_CREATE = 9
AGENT_ERROR_SOCKET_ATTACH = 10
AGENT_ERROR_CONNECT_SERVER = 11
AGENT_ERROR_NETWORK = 12
AGENT_ERROR_DATA_PROCESS = 13
AGENT_ERROR_DATA_SEND = 14
AGENT_ERROR_SSL_ENVIRONMENT = 101

AGENT_ERROR_TEXTS: Dict[int, str] = {
    AGENT_ERROR_NONE: "SUCCESS",
    AGENT_ERROR_ILLEGAL_STATE: "Illegal State",
    AGENT_ERROR_INVALID_PARAMETER: "Invalid Parameter",
    AGENT_ERROR_SOCKET_CREATE: "Create SOCKET Fail",
    AGENT_ERROR_SOCKET_BIND: "Bind SOCKET Fail",
    AGENT_ERROR_SOCKET_PREPARE: "Prepare SOCKET Fail",
    AGENT_ERROR_SOCKET_LISTEN: "Listen SOCKET Fail",
    AGENT_ERROR_COMPLETION_PORT_CREATE: "Create IOCP Fail",
    AGENT_ERROR_WORKER_THREAD_CREATE: "Create Worker Thread Fail",
    AGENT_ERROR_DETECTOR_THREAD_CREATE: "Create Detector Thread Fail",
    AGENT_ERROR_SOCKET_ATTACH: "Attach SOCKET to IOCP Fail",
    AGENT_ERROR_CONNECT_SERVER: "Connect to Server Fail",
    AGENT_ERROR_NETWORK: "Network Error",
    AGENT_ERROR_DATA_PROCESS: "Process Data Error",
    AGENT_ERROR_DATA_SEND: "Send Data Fail",
    AGENT_ERROR_SSL_ENVIRONMENT: "SSL environment not ready",
}

# YOT_PULL_RESULT_MAP: YOT_Agent_Fetch, YOT_Agent_Peek and YOT_Agent_Reduce.
PULL_DONE = 0
PULL_SHORT = 1
PULL_NO_BUFFER = 2

PULL_RESULT_TEXTS: Dict[int, str] = {
    PULL_DONE: "done",
    PULL_SHORT: "fewer bytes queued, or no destination",
    PULL_NO_BUFFER: "no receive buffer",
}

# YOT_LINE_REASON_MAP: why a line of a data file is left out or cannot
# arrive whole (VAKFileCheck_GetIssue), or did not become a record
# (VAKReader_GetReason).
LINE_BYTE_ORDER_MARK = 1
LINE_OTHER_CATEGORY = 2
LINE_NO_CATEGORY = 3
LINE_TOO_LONG = 4
LINE_CUT_SHORT = 5
LINE_FIELD_COUNT = 6
LINE_NO_RECORD = 7
LINE_NUMBER_FIELD = 8
LINE_OPEN_GROUP = 9
LINE_UNREADABLE = 10

LINE_REASON_TEXTS: Dict[int, str] = {
    LINE_BYTE_ORDER_MARK: "the file begins with a byte-order mark",
    LINE_OTHER_CATEGORY: "a line of another category",
    LINE_NO_CATEGORY: "a line of no category",
    LINE_TOO_LONG: "a line over 4096 bytes with its CR LF",
    LINE_CUT_SHORT: "the last line has no CR LF",
    LINE_FIELD_COUNT: "a record whose number of fields is not its category's",
    LINE_NO_RECORD: "no line of the category",
    LINE_NUMBER_FIELD: "a number field that does not convert",
    LINE_OPEN_GROUP: "a group without its companion or end line",
    LINE_UNREADABLE: "the file could not be read",
}

# YOT_READ_RESULT_MAP: VAKReader_Next.
READ_NONE = 0
READ_RECORD = 1
READ_SKIPPED = 2

READ_RESULT_TEXTS: Dict[int, str] = {
    READ_NONE: "nothing more until more bytes are fed",
    READ_RECORD: "a record",
    READ_SKIPPED: "a line that did not become a record",
}

# YOT_FLEET_COMMAND_MAP: YOT_Fleet_SetCommand.
FLEET_DOWNLOAD = 0
FLEET_UPLOAD = 1
FLEET_CLEAR = 2
FLEET_CHECK = 3

FLEET_COMMAND_TEXTS: Dict[int, str] = {
    FLEET_DOWNLOAD: "download",
    FLEET_UPLOAD: "upload",
    FLEET_CLEAR: "clear",
    FLEET_CHECK: "check",
}

# YOT_FLEET_OPTION_MAP: YOT_Fleet_SetOption and YOT_Fleet_GetOption: the settings of a run.
FLEET_PARALLEL = 0
FLEET_RETRIES = 1
FLEET_RETRY_DELAY = 2
FLEET_CONNECT_TIMEOUT = 3
FLEET_SILENCE_TIMEOUT = 4
FLEET_KEEP_PARTIAL = 5
FLEET_STRICT = 6
FLEET_FILE_BY_DEVICE = 7
FLEET_CHECK_ONLY = 8
FLEET_REPLACE = 9

FLEET_OPTION_TEXTS: Dict[int, str] = {
    FLEET_PARALLEL: "parallel",
    FLEET_RETRIES: "retries",
    FLEET_RETRY_DELAY: "retry delay",
    FLEET_CONNECT_TIMEOUT: "connect timeout",
    FLEET_SILENCE_TIMEOUT: "silence timeout",
    FLEET_KEEP_PARTIAL: "keep partial",
    FLEET_STRICT: "strict",
    FLEET_FILE_BY_DEVICE: "file by device",
    FLEET_CHECK_ONLY: "check only",
    FLEET_REPLACE: "replace",
}

# YOT_FLEET_STATE_MAP: YOT_Fleet_GetState.
FLEET_READY = 0
FLEET_RUNNING = 1
FLEET_ENDED = 2
FLEET_REFUSED = 3

FLEET_STATE_TEXTS: Dict[int, str] = {
    FLEET_READY: "not started",
    FLEET_RUNNING: "running",
    FLEET_ENDED: "ended",
    FLEET_REFUSED: "refused before any device was contacted",
}

# YOT_DEVICE_STATE_MAP: a device's state in a fleet run (YOT_FLEET_VALUE_STATE, YOT_Fleet_GetCount).
DEVICE_WAITING = 0
DEVICE_RUNNING = 1
DEVICE_RETRY_WAIT = 2
DEVICE_OK = 3
DEVICE_FAILED = 4
DEVICE_INTERRUPTED = 5

DEVICE_STATE_TEXTS: Dict[int, str] = {
    DEVICE_WAITING: "waiting",
    DEVICE_RUNNING: "running",
    DEVICE_RETRY_WAIT: "waiting to retry",
    DEVICE_OK: "ok",
    DEVICE_FAILED: "failed",
    DEVICE_INTERRUPTED: "interrupted",
}

# YOT_FLEET_VALUE_MAP: YOT_Fleet_GetDeviceValue.
FLEET_VALUE_STATE = 0
FLEET_VALUE_TASK_STATE = 1
FLEET_VALUE_REACHED = 2
FLEET_VALUE_LINES = 3
FLEET_VALUE_TOTAL = 4
FLEET_VALUE_ATTEMPTS = 5
FLEET_VALUE_ERROR = 6
FLEET_VALUE_CLOSE_CODE = 7
FLEET_VALUE_MILLISECONDS = 8
FLEET_VALUE_FINISHED = 9
FLEET_VALUE_PORT = 10

FLEET_VALUE_TEXTS: Dict[int, str] = {
    FLEET_VALUE_STATE: "state",
    FLEET_VALUE_TASK_STATE: "task state",
    FLEET_VALUE_REACHED: "reached",
    FLEET_VALUE_LINES: "lines",
    FLEET_VALUE_TOTAL: "total",
    FLEET_VALUE_ATTEMPTS: "attempts",
    FLEET_VALUE_ERROR: "error",
    FLEET_VALUE_CLOSE_CODE: "close code",
    FLEET_VALUE_MILLISECONDS: "milliseconds",
    FLEET_VALUE_FINISHED: "finished",
    FLEET_VALUE_PORT: "port",
}

# YOT_FLEET_DEVICE_TEXT_MAP: YOT_Fleet_GetDeviceText.
FLEET_DEVICE_NAME = 0
FLEET_DEVICE_ADDRESS = 1
FLEET_DEVICE_LABEL = 2
FLEET_DEVICE_REASON = 3
FLEET_DEVICE_CLOSE_TEXT = 4
FLEET_DEVICE_ERROR_TEXT = 5
FLEET_DEVICE_FILE = 6
FLEET_DEVICE_STATE_NAME = 7
FLEET_DEVICE_HOST = 8
FLEET_DEVICE_PLACE = 9

FLEET_DEVICE_TEXT_TEXTS: Dict[int, str] = {
    FLEET_DEVICE_NAME: "name",
    FLEET_DEVICE_ADDRESS: "address",
    FLEET_DEVICE_LABEL: "label",
    FLEET_DEVICE_REASON: "reason",
    FLEET_DEVICE_CLOSE_TEXT: "close text",
    FLEET_DEVICE_ERROR_TEXT: "error text",
    FLEET_DEVICE_FILE: "file",
    FLEET_DEVICE_STATE_NAME: "task state name",
    FLEET_DEVICE_HOST: "host",
    FLEET_DEVICE_PLACE: "place",
}

# YOT_FLEET_TEXT_MAP: YOT_Fleet_GetText.
FLEET_TEXT_DOCUMENT = 0
FLEET_TEXT_CHECK = 1
FLEET_TEXT_NOTICES = 2
FLEET_TEXT_TEMPORARY = 3

FLEET_TEXT_TEXTS: Dict[int, str] = {
    FLEET_TEXT_DOCUMENT: "result document",
    FLEET_TEXT_CHECK: "data file check",
    FLEET_TEXT_NOTICES: "notices",
    FLEET_TEXT_TEMPORARY: "temporary files",
}

_Enum = TypeVar("_Enum", bound=enum.IntEnum)


class TaskState(enum.IntEnum):
    """YOTTask.state."""

    CREATED = TASK_CREATED
    COMMAND_SENT = TASK_COMMAND_SENT
    STREAMING = TASK_STREAMING
    RECEIVING = TASK_RECEIVING
    END_SENT = TASK_END_SENT
    END_RECEIVED = TASK_END_RECEIVED
    CLOSED = TASK_CLOSED

    @property
    def text(self) -> str:
        return TASK_STATE_TEXTS[self]


class TaskError(enum.IntEnum):
    """YOTTask.error."""

    NONE = TASK_ERROR_NONE
    FILE_NOT_OPEN = TASK_ERROR_FILE_NOT_OPEN
    NO_COMMAND = TASK_ERROR_NO_COMMAND
    SEND_REFUSED = TASK_ERROR_SEND_REFUSED
    FOREIGN_LINE = TASK_ERROR_FOREIGN_LINE
    LINE_TOO_LONG = TASK_ERROR_LINE_TOO_LONG
    EMPTY_FILE = TASK_ERROR_EMPTY_FILE
    UPLOAD_WRITE = TASK_ERROR_UPLOAD_WRITE

    @property
    def text(self) -> str:
        return TASK_ERROR_TEXTS[self]


class AgentState(enum.IntEnum):
    """YOT_Agent_GetState."""

    STARTING = AGENT_STARTING
    STARTED = AGENT_STARTED
    STOPPING = AGENT_STOPPING
    STOPPED = AGENT_STOPPED


class AgentError(enum.IntEnum):
    """YOT_Agent_GetLastError."""

    NONE = AGENT_ERROR_NONE
    ILLEGAL_STATE = AGENT_ERROR_ILLEGAL_STATE
    INVALID_PARAMETER = AGENT_ERROR_INVALID_PARAMETER
    SOCKET_CREATE = AGENT_ERROR_SOCKET_CREATE
    SOCKET_BIND = AGENT_ERROR_SOCKET_BIND
    SOCKET_PREPARE = AGENT_ERROR_SOCKET_PREPARE
    SOCKET_LISTEN = AGENT_ERROR_SOCKET_LISTEN
    COMPLETION_PORT_CREATE = AGENT_ERROR_COMPLETION_PORT_CREATE
    WORKER_THREAD_CREATE = AGENT_ERROR_WORKER_THREAD_CREATE
    DETECTOR_THREAD_CREATE = AGENT_ERROR_DETECTOR_THREAD_CREATE
    SOCKET_ATTACH = AGENT_ERROR_SOCKET_ATTACH
    CONNECT_SERVER = AGENT_ERROR_CONNECT_SERVER
    NETWORK = AGENT_ERROR_NETWORK
    DATA_PROCESS = AGENT_ERROR_DATA_PROCESS
    DATA_SEND = AGENT_ERROR_DATA_SEND
    SSL_ENVIRONMENT = AGENT_ERROR_SSL_ENVIRONMENT


class PullResult(enum.IntEnum):
    """YOT_Agent_Fetch, YOT_Agent_Peek and YOT_Agent_Reduce."""

    DONE = PULL_DONE
    SHORT = PULL_SHORT
    NO_BUFFER = PULL_NO_BUFFER


class LineReason(enum.IntEnum):
    """Why a line of a data file does not count."""

    BYTE_ORDER_MARK = LINE_BYTE_ORDER_MARK
    OTHER_CATEGORY = LINE_OTHER_CATEGORY
    NO_CATEGORY = LINE_NO_CATEGORY
    TOO_LONG = LINE_TOO_LONG
    CUT_SHORT = LINE_CUT_SHORT
    FIELD_COUNT = LINE_FIELD_COUNT
    NO_RECORD = LINE_NO_RECORD
    NUMBER_FIELD = LINE_NUMBER_FIELD
    OPEN_GROUP = LINE_OPEN_GROUP
    UNREADABLE = LINE_UNREADABLE

    @property
    def text(self) -> str:
        return LINE_REASON_TEXTS[self]


def as_enum(kind: Type[_Enum], value: int) -> int:
    """The member of `kind` for `value`, or the plain number when the
    library reports one the table does not have."""
    try:
        return kind(value)
    except ValueError:
        return value
