"""The library's data file check, run on a download's file before any device
is contacted: a file that could not arrive whole is refused with
DataFileError naming the line and the reason; lines the exchange would skip
(of another or no category), a sort key an earlier line has and a decimal
that reads back as another number are warned about, or refused with
strict=True. The check keeps the first ISSUE_LIMIT issues and counts all."""

from __future__ import annotations

import ctypes
import os
import warnings
from typing import Any, Dict, List, NamedTuple, Optional

from . import _text
from ._native import native
from ._text import Category, PathLike

from .status import (LINE_NO_CATEGORY, LINE_OTHER_CATEGORY, LINE_READS_BACK_OTHERWISE,
                     LINE_REPEATED_KEY, LINE_UNREADABLE, LineReason, as_enum)

#: The issues a check keeps of one run (YOT_ISSUE_LIMIT): the first, in line
#: order; every issue is counted by its reason all the same.
ISSUE_LIMIT = 1000

# The issues of lines the exchange leaves out, and those of a file that
# arrives whole but not as it was meant (the host weighs them): none refuses.
_SKIPPED = (LINE_OTHER_CATEGORY, LINE_NO_CATEGORY)
_WEIGHED = (LINE_REPEATED_KEY, LINE_READS_BACK_OTHERWISE)


class FileIssue(NamedTuple):
    """One finding of the check: the line (from 1; 0 for the file as a
    whole; a pack's record number for DataPack.check), the reason number and
    the reason in words. For a repeated key `field` is 2, `earlier` the line
    (or record) that has the key first and `value` the key; for a decimal
    that reads back as another number `field` is its field, `value` the
    decimal as held and `read_back` as it comes back."""

    line: int
    reason: int
    text: str
    field: int = 0
    earlier: int = 0
    value: Optional[str] = None
    read_back: Optional[str] = None

    def __str__(self) -> str:
        if self.line == 0:
            return self.text
        return f"line {self.line}: {self.text}"


class DataFileError(ValueError):
    """A download data file refused before any device was contacted.
    `path`, `line` and `reason` are the first refusing finding's, `issues`
    the findings the check kept (the first ISSUE_LIMIT), `counts` the number
    of every reason's findings, kept or not."""

    def __init__(self, path: str, issues: List[FileIssue], first: FileIssue,
                 counts: Optional[Dict[int, int]] = None) -> None:
        super().__init__(f"{path}: {first}")
        self.path = path
        self.issues = issues
        self.counts = counts if counts is not None else {}
        self.line = first.line
        self.reason = first.reason
        self.text = first.text


class FileCheckWarning(UserWarning):
    """Lines of a download data file the exchange will skip."""


def _issues(lib: Any, handle: int) -> List[FileIssue]:
    """The issues the check kept, each with its detail and values."""
    issues = []
    line, reason = ctypes.c_uint(), ctypes.c_int()
    field, earlier = ctypes.c_int(), ctypes.c_uint()
    for index in range(lib.VAKFileCheck_GetIssueCount(handle)):
        if not lib.VAKFileCheck_GetIssue(handle, index, ctypes.byref(line), ctypes.byref(reason)):
            break
        text = lib.VAKFileCheck_GetIssueText(handle, index) or b""
        lib.VAKFileCheck_GetIssueDetail(handle, index, ctypes.byref(field), ctypes.byref(earlier))
        value = lib.VAKFileCheck_GetIssueValue(handle, index, 0)
        read_back = lib.VAKFileCheck_GetIssueValue(handle, index, 1)
        issues.append(FileIssue(line.value, as_enum(LineReason, reason.value),
                                _text.quoted_text(text), field.value, earlier.value,
                                None if value is None else value.decode("ascii", "replace"),
                                None if read_back is None else
                                read_back.decode("ascii", "replace")))
    return issues


def _counts(lib: Any, handle: int) -> Dict[int, int]:
    """Every reason's issues of the check's last run, kept or not; reasons
    without any are left out."""
    counts: Dict[int, int] = {}
    for reason in LineReason:
        count = lib.VAKFileCheck_GetReasonCount(handle, reason)
        if count:
            counts[reason] = count
    return counts


def _plural(count: int, one: str, many: str) -> str:
    return f"{count} {one if count == 1 else many}"


def _with_system_words(issue: FileIssue, path: PathLike) -> FileIssue:
    """The check's "could not be read" with the system's reason, as the
    yotsync tool tells it ("No such file or directory")."""
    try:
        with open(path, "rb"):
            return issue
    except OSError as error:
        return FileIssue(issue.line, issue.reason, f"{issue.text}: {error.strerror}")


def check_download(path: PathLike, category: Category, strict: bool = False) -> int:
    """Checks the download data file `path` of `category` as the exchange
    would send it; returns the number of lines it would send. Raises
    DataFileError when the file cannot arrive whole (with strict=True also
    for lines it would skip); warns with FileCheckWarning about skipped
    lines otherwise."""
    data = _text.path_bytes(path)
    number = _text.category_number(category)
    name = os.fsdecode(os.fspath(path))
    lib = native()
    handle = lib.Create_VAKFileCheck(number)
    if not handle:
        raise MemoryError("the library could not create a file check")
    try:
        lines: int = lib.VAKFileCheck_Run(handle, data)
        issues = _issues(lib, handle)
        counts = _counts(lib, handle)
        if lines < 0:
            issues = [_with_system_words(issue, path) if issue.reason == LINE_UNREADABLE
                      else issue for issue in issues]
        refuses = bool(lib.VAKFileCheck_Refuses(handle))
    finally:
        lib.Destroy_VAKFileCheck(handle)
    first: Optional[FileIssue] = None
    if refuses or lines < 0:
        first = next((i for i in issues if i.reason not in _SKIPPED + _WEIGHED),
                     issues[0] if issues else FileIssue(0, LINE_UNREADABLE, "unreadable"))
    elif strict and issues:
        first = issues[0]
    if first is not None:
        raise DataFileError(name, issues, first, counts)
    skipped = [i for i in issues if i.reason in _SKIPPED]
    weighed = [i for i in issues if i.reason in _WEIGHED]
    skipped_count = sum(counts.get(reason, 0) for reason in _SKIPPED)
    weighed_count = sum(counts.get(reason, 0) for reason in _WEIGHED)
    if skipped:
        warnings.warn(f"{name}: {_plural(skipped_count, 'line', 'lines')} will be skipped "
                      f"(first: {skipped[0]})", FileCheckWarning,
                      stacklevel=_text.caller_stacklevel())
    if weighed:
        # Sent, but not as meant: a device keeps only the last record of a
        # key, and holds a decimal to single precision.
        warnings.warn(f"{name}: {_plural(weighed_count, 'line', 'lines')} will not come back "
                      f"as written (first: {weighed[0]})", FileCheckWarning,
                      stacklevel=_text.caller_stacklevel())
    return lines
