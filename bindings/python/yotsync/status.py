"""The library's fixed numbers under the names of include/yotsync.h, less
its YOT_ prefix: the task's states and errors, the agent's states and error
codes, the results of the pull functions, the reasons of the data file
check and the upload reader and the reader's results, each table with the
header's texts. The values never change (devices, hosts and stored files rely on
them); tests/test_declarations.py holds every name, value and text here
against the header's tables."""

from __future__ import annotations

from typing import Dict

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
