"""The library's fleet (YOTFleet) behind one Python object: its devices, its
settings, its run on the library's own thread, and each device's numbers
and words read back. The fleet decides everything about a run of many
devices (the order, how many at once, retries, the silence cut, what a
stop leaves behind, the words of every outcome); this module only hands it
what the caller asked for and reads what it tells, raising its refusals
as ValueError with the library's message."""

from __future__ import annotations

import ctypes
import os
import weakref
from typing import Any, Optional

from . import status
from ._native import native

# How long one wait for the run's end lasts: the calling thread returns to
# the interpreter this often, for progress and for Ctrl-C.
WAIT_MILLISECONDS = 50
_NO_LIMIT = 0xFFFFFFFF


class Fleet:
    """One library fleet, released exactly once (close(), or when it is
    collected; a run still going on is stopped and waited for first)."""

    def __init__(self) -> None:
        lib = native()
        handle = lib.Create_YOTFleet()
        if not handle:
            raise MemoryError("the library could not create a fleet")
        self._lib = lib
        self._handle: Optional[int] = handle
        self._finalizer = weakref.finalize(self, lib.Destroy_YOTFleet, handle)

    def close(self) -> None:
        self._finalizer()
        self._handle = None

    @property
    def handle(self) -> int:
        if self._handle is None:
            raise ValueError("the fleet has been released")
        return self._handle

    def refusal(self) -> str:
        """The fleet's last refusal in its own words."""
        raw: Optional[bytes] = self._lib.YOT_Fleet_GetLastError(self.handle)
        return (raw or b"").decode("utf-8", "replace")

    def _check(self, ok: int) -> None:
        if not ok:
            raise ValueError(self.refusal())

    # Devices and settings ----------------------------------------------

    def add_device(self, address: bytes, port: int, name: Optional[str] = None) -> None:
        """A device by address (HOST, HOST:PORT, [IPv6]:PORT with port 0)."""
        self._check(self._lib.YOT_Fleet_AddDevice(
            self.handle, None if name is None else name.encode("utf-8"), address, port))

    @property
    def device_count(self) -> int:
        count: int = self._lib.YOT_Fleet_GetDeviceCount(self.handle)
        return count

    def set_command(self, command: int, category: int) -> None:
        self._check(self._lib.YOT_Fleet_SetCommand(self.handle, command, category))

    def set_file(self, path: bytes, name: Optional[str] = None) -> None:
        self._check(self._lib.YOT_Fleet_SetFile(
            self.handle, path, None if name is None else os.fsencode(name)))

    def set_option(self, option: int, value: float) -> None:
        self._check(self._lib.YOT_Fleet_SetOption(self.handle, option, float(value)))

    def check_devices(self) -> None:
        """The refusals of a device list (named twice, one file name) before
        anything else is done."""
        self._check(self._lib.YOT_Fleet_CheckDevices(self.handle))

    # The run -----------------------------------------------------------

    def start(self) -> None:
        self._check(self._lib.YOT_Fleet_Start(self.handle))

    def wait(self, milliseconds: Optional[int] = WAIT_MILLISECONDS) -> bool:
        """True once the run has ended; the library's wait, during which
        the interpreter runs other threads."""
        limit = _NO_LIMIT if milliseconds is None else milliseconds
        return bool(self._lib.YOT_Fleet_Wait(self.handle, limit))

    def stop(self) -> None:
        self._lib.YOT_Fleet_Stop(self.handle)

    @property
    def state(self) -> int:
        state: int = self._lib.YOT_Fleet_GetState(self.handle)
        return state

    def count(self, device_state: int) -> int:
        """How many devices are in `device_state` now."""
        count: int = self._lib.YOT_Fleet_GetCount(self.handle, device_state)
        return count

    def value(self, index: int, which: int) -> int:
        number: int = self._lib.YOT_Fleet_GetDeviceValue(self.handle, index, which)
        return number

    def device_text(self, index: int, which: int) -> str:
        return _read_text(lambda buffer, capacity: self._lib.YOT_Fleet_GetDeviceText(
            self.handle, index, which, buffer, capacity))

    def device_file(self, index: int) -> str:
        """A device's upload file as the file system names it."""
        data = _read_bytes(lambda buffer, capacity: self._lib.YOT_Fleet_GetDeviceText(
            self.handle, index, status.FLEET_DEVICE_FILE, buffer, capacity))
        return os.fsdecode(data)

    def text(self, which: int) -> str:
        return _read_text(lambda buffer, capacity: self._lib.YOT_Fleet_GetText(
            self.handle, which, buffer, capacity))


def _read_bytes(read: Any) -> bytes:
    """A text the library writes into the caller's buffer: its length
    first, then the text."""
    length = read(None, 0)
    if length <= 0:
        return b""
    buffer = ctypes.create_string_buffer(length + 1)
    written = read(buffer, len(buffer))
    return buffer.raw[:max(written, 0)]


def _read_text(read: Any) -> str:
    return _read_bytes(read).decode("utf-8", "replace")
