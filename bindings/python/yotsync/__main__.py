"""`python -m yotsync`: the package is a library for Python programs and has
no command line of its own. It says so, with where the commands are, and
ends with exit code 2 (a usage error, as the tool's)."""

from __future__ import annotations

import sys

from ._native import PACKAGE_VERSION

#: What `python -m yotsync` prints on standard error.
NO_COMMAND_LINE = (
    "yotsync {version}: this Python package is a library for your own programs "
    "(import yotsync) and has no commands.\n"
    "The commands build, parse, download, upload and clear, with their options and exit "
    "codes, are the yotsync tool's: run `yotsync --help`, or `yotsync COMMAND --help`.\n")

#: The exit code: a usage error, as the tool ends for a command it does not know.
USAGE_ERROR = 2


def main() -> int:
    sys.stderr.write(NO_COMMAND_LINE.format(version=PACKAGE_VERSION))
    return USAGE_ERROR


if __name__ == "__main__":
    sys.exit(main())
