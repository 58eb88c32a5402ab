"""The library's data file check, run on a download's file before any device
is contacted: a file that could not arrive whole is refused with
DataFileError naming the line and the reason; lines the exchange would skip
(of another or no category) are warned about, or refused with strict=True."""

from __future__ import annotations

import ctypes
import os
import warnings
from typing import Any, List, NamedTuple, Optional

from . import _text
from ._native import native
from ._text import Category, PathLike

from .status import LINE_NO_CATEGORY, LINE_OTHER_CATEGORY, LINE_UNREADABLE, LineReason, as_enum


class FileIssue(NamedTuple):
    """One finding of the check: the line (from 1; 0 for the file as a
    whole), the reason number and the reason in words."""

    line: int
    reason: int
    text: str

    def __str__(self) -> str:
        return self.text if self.line == 0 else f"line {self.line}: {self.text}"


class DataFileError(ValueError):
    """A download data file refused before any device was contacted.
    `path`, `line` and `reason` are the first refusing finding's, `issues`
    every finding of the check."""

    def __init__(self, path: str, issues: List[FileIssue], first: FileIssue) -> None:
        super().__init__(f"{path}: {first}")
        self.path = path
        self.issues = issues
        self.line = first.line
        self.reason = first.reason
        self.text = first.text


class FileCheckWarning(UserWarning):
    """Lines of a download data file the exchange will skip."""


def _issues(lib: Any, handle: int) -> List[FileIssue]:
    issues = []
    line, reason = ctypes.c_uint(), ctypes.c_int()
    for index in range(lib.VAKFileCheck_GetIssueCount(handle)):
        if not lib.VAKFileCheck_GetIssue(handle, index, ctypes.byref(line), ctypes.byref(reason)):
            break
        text = lib.VAKFileCheck_GetIssueText(handle, index) or b""
        issues.append(FileIssue(line.value, as_enum(LineReason, reason.value),
                                _text.quoted_text(text)))
    return issues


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
        if lines < 0:
            issues = [_with_system_words(issue, path) if issue.reason == LINE_UNREADABLE
                      else issue for issue in issues]
        refuses = bool(lib.VAKFileCheck_Refuses(handle))
    finally:
        lib.Destroy_VAKFileCheck(handle)
    first: Optional[FileIssue] = None
    if refuses or lines < 0:
        first = next((i for i in issues if i.reason not in (LINE_OTHER_CATEGORY,
                                                             LINE_NO_CATEGORY)),
                     issues[0] if issues else FileIssue(0, LINE_UNREADABLE, "unreadable"))
    elif strict and issues:
        first = issues[0]
    if first is not None:
        raise DataFileError(name, issues, first)
    if issues:
        warnings.warn(f"{name}: {len(issues)} line{'s' if len(issues) != 1 else ''} will be "
                      f"skipped (first: {issues[0]})", FileCheckWarning,
                      stacklevel=_text.caller_stacklevel())
    return lines
