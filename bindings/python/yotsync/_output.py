"""Files the package writes, complete or absent: the bytes go to a temporary
file of their own beside the target (".NAME.XXXXXX.tmp", created
exclusively), which replaces the target in one rename once it is whole.
Until then the target keeps its previous content; an output given up
removes its temporary file, or with `keep_partial` keeps it as
"TARGET.partial". A target that exists and is not a regular file (a device
such as /dev/null, a pipe) is written in place; a symbolic link stays, the
file it names is replaced. The same rules as the tool's output files."""

from __future__ import annotations

import os
import stat
import tempfile
from typing import Callable, Optional

#: The suffix of an unfinished result kept with keep_partial=True.
PARTIAL_SUFFIX = ".partial"


#: What fills an output: called with the path to write.
Fill = Callable[[str], None]


def _named(failure: OSError, target: str) -> OSError:
    """The same error of the same class, naming the target."""
    if failure.errno is None:
        return failure
    return type(failure)(failure.errno, failure.strerror, target)


def partial_path(target: str) -> str:
    return target + PARTIAL_SUFFIX


class OutputFile:
    """One target's temporary file, filled by name (by the library or by
    this package), then committed or abandoned. Its failures raise OSError
    naming the target."""

    def __init__(self, target: str, keep_partial: bool = False) -> None:
        self.target = target
        self.keep_partial = keep_partial
        self._finished = False
        try:
            existing: Optional[os.stat_result] = os.stat(target)
        except FileNotFoundError:
            existing = None
        if existing is not None and stat.S_ISDIR(existing.st_mode):
            raise IsADirectoryError(f"{target}: is a folder")
        if existing is not None and not os.access(target, os.W_OK):
            raise PermissionError(f"{target}: the file may not be written")
        if existing is not None and not stat.S_ISREG(existing.st_mode):
            self.path = target
            self.in_place = True
            return
        self.in_place = False
        # A link stays a link: the file it names is the one replaced.
        self._replaced = os.path.realpath(target) if os.path.islink(target) else target
        folder, name = os.path.split(os.path.abspath(self._replaced))
        try:
            descriptor, self.path = tempfile.mkstemp(prefix=f".{name}.", suffix=".tmp",
                                                     dir=folder)
        except OSError as failure:
            # The temporary file is the package's business: the error names
            # the user's file (a missing folder, a folder that may not be
            # written).
            raise _named(failure, target) from None
        try:
            if existing is not None:  # the result keeps the permissions of the file it replaces
                os.chmod(self.path, stat.S_IMODE(existing.st_mode))
            else:
                umask = os.umask(0)
                os.umask(umask)
                os.chmod(self.path, 0o666 & ~umask)
        finally:
            os.close(descriptor)

    @property
    def done(self) -> bool:
        """Committed or abandoned."""
        return self._finished

    def commit(self) -> None:
        """Makes the temporary file the target's content, on the disk first."""
        if self._finished:
            return
        self._finished = True
        if self.in_place:
            return
        try:
            with open(self.path, "rb+") as written:
                os.fsync(written.fileno())
            os.replace(self.path, self._replaced)
        except OSError as failure:
            self._give_up()
            raise _named(failure, self.target) from None

    def abandon(self) -> Optional[str]:
        """Gives the output up; returns the path of the kept partial result
        when keep_partial is set (and it could be kept)."""
        if self._finished:
            return None
        self._finished = True
        return self._give_up()

    def _give_up(self) -> Optional[str]:
        if self.in_place:
            return None
        if self.keep_partial:
            kept = partial_path(self.target)
            try:
                os.replace(self.path, kept)
                return kept
            except OSError:
                pass
        try:
            os.remove(self.path)
        except OSError:
            pass
        return None


def write_whole(target: str, fill: Fill) -> None:
    """Lets `fill` write the file at the path it is given, then commits it;
    anything `fill` raises leaves the target as it was."""
    output = OutputFile(target)
    try:
        fill(output.path)
    except BaseException:
        output.abandon()
        raise
    output.commit()

