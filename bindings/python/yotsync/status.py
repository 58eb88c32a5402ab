"""The library's fixed numbers under the names of include/yotsync.h, less
its YOT_ prefix: the task's states and errors, the agent's states and error
codes and the results of the pull functions, each table with the header's
texts. The values never change (devices, hosts and stored files rely on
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
