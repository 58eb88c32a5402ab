"""yotsync: exchange data with networked retail devices through the YOTSYNC
library, from Python.

    import yotsync

    with yotsync.DataPack("PLU") as pack, yotsync.Record("PLU") as item:
        pack.push(item.set(2, 1001).set(4, "苹果").set(6, "2.49"))
        pack.save("plu.txt")
    with yotsync.Agent() as agent:
        agent.download(host, "plu.txt", "PLU", port=4001).raise_for_status()

The library is found through YOTSYNC_LIBRARY (a path), else a copy shipped
inside this package, else the system's libyotsync.so.0 (YOTSYNC.dll, loaded
as __stdcall, on Windows). Texts given as str are encoded with each object's
`encoding`, GBK by default; bytes are taken as they are.
"""

from . import status
from ._native import PACKAGE_VERSION, library_path, library_version
from ._text import DEFAULT_ENCODING, TAGS
from .agent import (ERROR_NAMES, STATE_NAMES, Agent, ExchangeError, ManyProgress, Progress,
                    Result, Target)
from .checks import DataFileError, FileCheckWarning, FileIssue, check_download
from .records import (DataPack, FieldDecodeError, FieldEncodeError, ParsedRecord, ParseError,
                      ParseWarning, Record, RecordError, SkippedLine, constants, from_double,
                      parse, to_double)
from .status import AgentError, AgentState, LineReason, PullResult, TaskError, TaskState

__version__ = PACKAGE_VERSION

__all__ = [
    "Agent", "AgentError", "AgentState", "DataFileError", "DataPack", "DEFAULT_ENCODING",
    "ERROR_NAMES", "ExchangeError", "FieldDecodeError", "FieldEncodeError", "FileCheckWarning",
    "FileIssue", "LineReason", "ManyProgress", "ParseError", "ParseWarning", "ParsedRecord",
    "Progress", "PullResult", "Record", "RecordError", "Result", "STATE_NAMES", "SkippedLine",
    "TAGS", "Target", "TaskError", "TaskState", "check_download", "constants", "from_double",
    "library_path", "library_version", "parse", "status", "to_double",
]
