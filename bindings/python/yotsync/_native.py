"""The library itself: where it is found, how it is loaded, and one ctypes
declaration per exported function, with the task record and the callback
type. Everything above this module goes through `native()`.

The declarations are one table, so that the Windows names (plain, or
decorated where the DLL exports only those) and the argument widths follow
from it and a test can hold each entry against include/yotsync.h.
"""

from __future__ import annotations

import ctypes
import functools
import os
import re
import sys
from ctypes import (POINTER, c_bool, c_char, c_char_p, c_double, c_int, c_uint,
                    c_ubyte, c_ushort, c_void_p)
from typing import Any, Mapping, NamedTuple, Optional, Sequence, Tuple

WINDOWS = sys.platform == "win32"

#: The package's version: it loads the library of this version only, as
#: the library itself tells it (YOT_GetVersion), whatever its file's name.
PACKAGE_VERSION = "0.1.0"

#: The environment variable naming the library file to load, when set.
LIBRARY_VARIABLE = "YOTSYNC_LIBRARY"
#: The library's file name: shipped inside the package, or the system's.
LIBRARY_NAME = "YOTSYNC.dll" if WINDOWS else "libyotsync.so.0"

# Every function and the progress callback are __stdcall on 32-bit Windows.
_FUNCTYPE = ctypes.WINFUNCTYPE if WINDOWS else ctypes.CFUNCTYPE  # type: ignore[attr-defined]


class YOTTask(ctypes.Structure):
    """The leading fields of the library's task record, in their fixed order
    and widths. The host only ever reads them through the task pointer; the
    library keeps private fields behind them, so a YOTTask is never created,
    copied or freed on this side. The two texts are declared as plain
    pointers: nothing here reads them."""

    _fields_ = [
        ("code", c_int),
        ("total", c_int),
        ("count", c_int),
        ("state", c_int),
        ("error", c_int),
        ("closeError", c_int),
        ("port", c_uint),
        ("connectionId", c_uint),
        ("address", c_void_p),
        ("filePath", c_void_p),
        ("userValue", c_uint),
        ("autoFree", c_bool),
        ("callback", c_void_p),
    ]


# The progress callback: connection id, state, task, line bytes (not
# NUL-terminated, so a plain pointer and never c_char_p, which would read on
# to a NUL), their length.
YOTTaskCallback = _FUNCTYPE(None, c_uint, c_int, POINTER(YOTTask), c_void_p, c_int)

# The fleet's callback: the fleet and the host's context value.
YOTFleetCallback = _FUNCTYPE(None, c_void_p, c_void_p)

_Handle = c_void_p  # VAKData*, VAKDataPack*, VAKParser*, VAKFileCheck*, VAKReader*, YOT_TcpPullAgent*, YOTFleet*
_TaskPointer = POINTER(YOTTask)


class Declaration(NamedTuple):
    name: str
    restype: Any
    argtypes: Sequence[Any]
    decorated_only: bool = False


DECLARATIONS: Sequence[Declaration] = (
    # Synchronisation tasks
    Declaration("Create_YOTTask", _TaskPointer,
                (c_int, c_char_p, c_char_p, c_ushort, c_uint, YOTTaskCallback, c_bool)),
    Declaration("Destroy_YOTTask", None, (_TaskPointer,)),
    Declaration("YOT_Task_GetReasonText", c_int, (_TaskPointer, c_char_p, c_int)),
    Declaration("YOT_Task_CanRetry", c_int, (_TaskPointer,)),
    # The TCP agent
    Declaration("Create_YOT_TcpAgent", _Handle, ()),
    Declaration("Destroy_YOT_TcpAgent", None, (_Handle,)),
    Declaration("YOT_Agent_Start", c_int, (_Handle, c_char_p, c_int)),
    Declaration("YOT_Agent_Stop", c_int, (_Handle,)),
    Declaration("YOT_Agent_Wait", c_int, (_Handle, c_uint)),
    Declaration("YOT_Agent_Connect", c_int, (_Handle, POINTER(c_uint), _TaskPointer)),
    Declaration("YOT_Agent_Send", c_int, (_Handle, c_uint, POINTER(c_ubyte), c_int)),
    Declaration("YOT_Agent_Disconnect", c_int, (_Handle, c_uint, c_int)),
    Declaration("YOT_Agent_DisconnectLongConnections", c_int, (_Handle, c_uint, c_int)),
    Declaration("YOT_Agent_DisconnectSilenceConnections", c_int, (_Handle, c_uint, c_int)),
    Declaration("YOT_Agent_GetConnectionYotTask", c_int,
                (_Handle, c_uint, POINTER(_TaskPointer))),
    Declaration("YOT_Agent_GetLastError", c_int, (_Handle,)),
    Declaration("YOT_Agent_GetLastErrorDesc", c_char_p, (_Handle,)),
    Declaration("YOT_Agent_IsConnected", c_int, (_Handle, c_uint)),
    Declaration("YOT_Agent_GetConnectionCount", c_uint, (_Handle,)),
    Declaration("YOT_Agent_HasStarted", c_int, (_Handle,)),
    Declaration("YOT_Agent_GetState", c_int, (_Handle,)),
    Declaration("YOT_Agent_GetAllConnectionIDs", c_int, (_Handle, POINTER(c_uint), POINTER(c_uint))),
    Declaration("YOT_Agent_Fetch", c_int, (_Handle, c_uint, POINTER(c_ubyte), c_int)),
    Declaration("YOT_Agent_Peek", c_int, (_Handle, c_uint, POINTER(c_ubyte), c_int)),
    Declaration("YOT_Agent_Reduce", c_int, (_Handle, c_uint, c_int)),
    # Number conversion: one-byte bool results, decorated names only on Win32
    Declaration("ConVert_StringToDouble", c_bool, (c_char_p, c_int, POINTER(c_double)), True),
    Declaration("ConVert_DoubleToString", c_bool, (c_double, POINTER(c_char), c_int), True),
    # The constant catalogue: the buffer is the host's, so its pointer is kept
    Declaration("YOT_GetConstant", c_void_p, ()),
    Declaration("YOT_PutFreeConstant", None, (c_void_p,)),
    # The library's version, as it was built
    Declaration("YOT_GetVersion", c_char_p, ()),
    Declaration("YOT_GetVersionNumber", c_int, ()),
    # Record builder and data pack
    Declaration("Create_VAKData", _Handle, (c_int,)),
    Declaration("Destroy_VAKData", None, (_Handle,)),
    Declaration("VAKData_ResetType", c_int, (_Handle, c_int)),
    Declaration("VAKData_SetItem", c_int, (_Handle, c_int, c_char_p)),
    Declaration("VAKData_SetDiscountToPLU", c_int, (_Handle, c_uint, c_char_p, c_uint, c_char_p)),
    Declaration("VAKData_SetActivityRuleToPLU", c_int,
                (_Handle, c_int, c_int, c_int, c_char_p, c_char_p, c_char_p)),
    Declaration("VAKData_Format", c_char_p, (_Handle,)),
    Declaration("VAKData_GetLastError", c_char_p, (_Handle,)),
    Declaration("Create_VAKDataPack", _Handle, (c_int,)),
    Declaration("Destroy_VAKDataPack", None, (_Handle,)),
    Declaration("VAKDataPack_Push", c_int, (_Handle, _Handle)),
    Declaration("VAKDataPack_Clear", None, (_Handle,)),
    Declaration("VAKDataPack_SaveFile", c_int, (_Handle, c_char_p)),
    Declaration("VAKDataPack_GetLastError", c_char_p, (_Handle,)),
    # Upload parser
    Declaration("Create_VAKParser", _Handle, (c_int,)),
    Declaration("Destroy_VAKParser", None, (_Handle,)),
    Declaration("VAKParser_Parse", c_int, (_Handle, c_char_p)),
    Declaration("VAKParser_GetItemTextFormIndex", c_char_p, (_Handle, c_uint, c_int)),
    Declaration("VAKParser_GetSubItemTextFormIndex", c_char_p, (_Handle, c_uint, c_uint, c_int)),
    Declaration("VAKParser_GetSubItemCount", c_int, (_Handle, c_uint)),
    # Data file check
    Declaration("Create_VAKFileCheck", _Handle, (c_int,)),
    Declaration("Destroy_VAKFileCheck", None, (_Handle,)),
    Declaration("VAKFileCheck_Run", c_int, (_Handle, c_char_p)),
    Declaration("VAKFileCheck_GetIssueCount", c_int, (_Handle,)),
    Declaration("VAKFileCheck_GetIssue", c_int, (_Handle, c_uint, POINTER(c_uint), POINTER(c_int))),
    Declaration("VAKFileCheck_GetIssueText", c_char_p, (_Handle, c_uint)),
    Declaration("VAKFileCheck_Refuses", c_int, (_Handle,)),
    # Upload reader: the line and the raw fields may hold NUL bytes, so they
    # come back as plain byte pointers with their length, never c_char_p
    Declaration("Create_VAKReader", _Handle, (c_int,)),
    Declaration("Destroy_VAKReader", None, (_Handle,)),
    Declaration("VAKReader_Feed", c_int, (_Handle, POINTER(c_char), c_int)),
    Declaration("VAKReader_Finish", c_int, (_Handle,)),
    Declaration("VAKReader_Next", c_int, (_Handle,)),
    Declaration("VAKReader_GetLineNumber", c_uint, (_Handle,)),
    Declaration("VAKReader_GetLineCount", c_uint, (_Handle,)),
    Declaration("VAKReader_GetReason", c_int, (_Handle,)),
    Declaration("VAKReader_GetReasonText", c_char_p, (_Handle,)),
    Declaration("VAKReader_GetLine", POINTER(c_char), (_Handle, POINTER(c_int))),
    Declaration("VAKReader_GetItemCount", c_int, (_Handle,)),
    Declaration("VAKReader_GetItemText", c_char_p, (_Handle, c_int)),
    Declaration("VAKReader_GetItemRaw", POINTER(c_char), (_Handle, c_int, POINTER(c_int))),
    Declaration("VAKReader_GetItemBlock", POINTER(c_char), (_Handle, c_int, POINTER(c_int))),
    Declaration("VAKReader_NextRecords", c_int, (_Handle, c_char_p, c_int, c_char_p, c_int,
                                                 POINTER(c_uint), c_int, POINTER(c_int))),
    Declaration("VAKReader_GetSubItemCount", c_int, (_Handle,)),
    Declaration("VAKReader_GetSubItemText", c_char_p, (_Handle, c_uint, c_int)),
    # Runs over many devices
    Declaration("Create_YOTFleet", _Handle, ()),
    Declaration("Destroy_YOTFleet", None, (_Handle,)),
    Declaration("YOT_Fleet_AddDevice", c_int, (_Handle, c_char_p, c_char_p, c_uint)),
    Declaration("YOT_Fleet_AddHost", c_int, (_Handle, c_char_p)),
    Declaration("YOT_Fleet_AddHostsText", c_int, (_Handle, c_char_p, c_int, c_char_p)),
    Declaration("YOT_Fleet_AddHostsFile", c_int, (_Handle, c_char_p)),
    Declaration("YOT_Fleet_GetDeviceCount", c_int, (_Handle,)),
    Declaration("YOT_Fleet_CheckDevices", c_int, (_Handle,)),
    Declaration("YOT_Fleet_SetCommand", c_int, (_Handle, c_int, c_int)),
    Declaration("YOT_Fleet_SetFile", c_int, (_Handle, c_char_p, c_char_p)),
    Declaration("YOT_Fleet_SetOption", c_int, (_Handle, c_int, c_double)),
    Declaration("YOT_Fleet_GetOption", c_double, (_Handle, c_int)),
    Declaration("YOT_Fleet_SetCallback", c_int, (_Handle, YOTFleetCallback, c_void_p)),
    Declaration("YOT_Fleet_Start", c_int, (_Handle,)),
    Declaration("YOT_Fleet_Wait", c_int, (_Handle, c_uint)),
    Declaration("YOT_Fleet_Stop", c_int, (_Handle,)),
    Declaration("YOT_Fleet_GetState", c_int, (_Handle,)),
    Declaration("YOT_Fleet_GetCount", c_int, (_Handle, c_int)),
    Declaration("YOT_Fleet_GetExitCode", c_int, (_Handle,)),
    Declaration("YOT_Fleet_GetDeviceValue", c_int, (_Handle, c_int, c_int)),
    Declaration("YOT_Fleet_GetDeviceText", c_int, (_Handle, c_int, c_int, c_char_p, c_int)),
    Declaration("YOT_Fleet_GetText", c_int, (_Handle, c_int, c_char_p, c_int)),
    Declaration("YOT_Fleet_GetLastError", c_char_p, (_Handle,)),
)


def stdcall_argument_bytes(argtypes: Sequence[Any]) -> int:
    """The bytes a 32-bit __stdcall function removes from the stack: one
    32-bit slot per argument, two for a double."""
    return sum(8 if t is c_double else 4 for t in argtypes)


def export_name(declaration: Declaration, windows: bool = WINDOWS) -> str:
    """The name under which the library exports the function: the plain name,
    or on Windows the decorated _Name@N where the DLL has only that."""
    if windows and declaration.decorated_only:
        return f"_{declaration.name}@{stdcall_argument_bytes(declaration.argtypes)}"
    return declaration.name


def library_candidate(environ: Mapping[str, str], package_dir: str,
                      windows: bool = WINDOWS) -> str:
    """What to load: the file named by YOTSYNC_LIBRARY when set (and nothing
    else, so that a wrong path fails instead of loading another copy), else
    the copy shipped inside the package, else the system's library by name."""
    named = environ.get(LIBRARY_VARIABLE)
    if named:
        return named
    name = "YOTSYNC.dll" if windows else "libyotsync.so.0"
    shipped = os.path.join(package_dir, name)
    if os.path.isfile(shipped):
        return shipped
    return name


# The loader's refusals.
NEEDS_32_BIT = ("YOTSYNC.dll is a 32-bit library: it needs a 32-bit Python, and this Python "
                "is 64-bit ({executable})")
OTHER_VERSION = ("the YOTSYNC library at {path!r} is version {library}, and this yotsync "
                 "package is version {package}: install the package and the library of "
                 "one version")
LACKS_FUNCTION = ("the YOTSYNC library at {path!r} has no {name}: it is of another version "
                  "than this yotsync package ({package})")


def file_version(path: str) -> Optional[str]:
    """The library's version as its file tells it: the full name a Linux
    library's link leads to (libyotsync.so.0.1.0), the version resource of
    the Windows DLL; None when the file tells none."""
    if WINDOWS:
        return _dll_version(path)
    match = re.search(r"\.so\.(\d+\.\d+\.\d+)$", os.path.realpath(path))
    return match.group(1) if match else None


def _dll_version(path: str) -> Optional[str]:
    version = ctypes.windll.version  # type: ignore[attr-defined]
    size = version.GetFileVersionInfoSizeW(path, None)
    if not size:
        return None
    data = ctypes.create_string_buffer(size)
    if not version.GetFileVersionInfoW(path, 0, size, data):
        return None
    fixed, length = c_void_p(), c_uint()
    if not version.VerQueryValueW(data, "\\", ctypes.byref(fixed), ctypes.byref(length)):
        return None
    words = (ctypes.c_uint32 * 4).from_address(fixed.value or 0)  # dwSignature, ..., MS, LS
    most, least = words[2], words[3]
    return f"{most >> 16}.{most & 0xFFFF}.{least >> 16}"


class Library:
    """The loaded library with every declared function as an attribute under
    its plain name."""

    def __init__(self, path: str) -> None:
        if WINDOWS and ctypes.sizeof(c_void_p) != 4:
            raise OSError(NEEDS_32_BIT.format(executable=sys.executable))
        try:
            # The system's error code of each call is kept (errno, or the
            # Windows last error), for the reason of a file that failed.
            if WINDOWS:
                self.handle = ctypes.WinDLL(path, use_last_error=True)  # type: ignore[attr-defined]
            else:
                self.handle = ctypes.CDLL(path, use_errno=True)
        except OSError as error:
            raise OSError(f"the YOTSYNC library cannot be loaded from {path!r} "
                          f"(set {LIBRARY_VARIABLE} to its path): {error}") from error
        self.path = path
        self.version = self._own_version(path)
        if self.version != PACKAGE_VERSION:
            raise OSError(OTHER_VERSION.format(path=path, library=self.version,
                                               package=PACKAGE_VERSION))
        for declaration in DECLARATIONS:
            try:
                function = self.handle[export_name(declaration)]
            except AttributeError:
                raise OSError(LACKS_FUNCTION.format(path=path, name=declaration.name,
                                                    package=PACKAGE_VERSION)) from None
            function.restype = declaration.restype
            function.argtypes = list(declaration.argtypes)
            setattr(self, declaration.name, function)


    def _own_version(self, path: str) -> str:
        """The version the library says it is. A library older than
        YOT_GetVersion is judged by its file's version, when it tells one;
        without either it cannot be this package's library."""
        try:
            function = self.handle["YOT_GetVersion"]
        except AttributeError:
            version = file_version(path) if os.path.sep in path else None
            if version is None or version == PACKAGE_VERSION:
                raise OSError(LACKS_FUNCTION.format(path=path, name="YOT_GetVersion",
                                                    package=PACKAGE_VERSION)) from None
            return version
        function.restype = c_char_p
        function.argtypes = []
        raw: Optional[bytes] = function()
        return (raw or b"").decode("ascii", "replace")


class _NativeError:
    """The system's error code as the library's last call in this thread
    left it (ctypes keeps a copy per thread), and its words."""

    @staticmethod
    def clear() -> None:
        if WINDOWS:
            ctypes.set_last_error(0)  # type: ignore[attr-defined]
        else:
            ctypes.set_errno(0)

    @staticmethod
    def last() -> Tuple[int, str]:
        """(code, the system's words for it); (0, "") when none was left."""
        if WINDOWS:
            code: int = ctypes.get_last_error()  # type: ignore[attr-defined]
            return code, (ctypes.FormatError(code).strip()  # type: ignore[attr-defined]
                          if code else "")
        code = ctypes.get_errno()
        return code, os.strerror(code) if code else ""


native_error = _NativeError()


@functools.lru_cache(maxsize=None)
def native() -> Any:
    """The library, loaded on first use."""
    path = library_candidate(os.environ, os.path.dirname(os.path.abspath(__file__)))
    return Library(path)


def library_version() -> str:
    """The version the loaded library tells (loading it if needed): the
    package's own, since the loader refuses any other."""
    version: str = native().version
    return version


def library_path() -> Optional[str]:
    """The path or name the library was loaded from (loading it if needed)."""
    path: str = native().path
    return path
