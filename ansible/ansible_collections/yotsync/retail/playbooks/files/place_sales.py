"""Puts a store's fetched sales files in their places at head office, each
complete or absent: the archive fetched from the store (checked against the
store's checksum by fetch), each named member copied to a staging file
beside its target, then renamed over it. Only regular-file members with the
names asked for are read; links and other paths in the archive are refused.

    python3 place_sales.py ARCHIVE STAGING MEMBER TARGET [MEMBER TARGET ...]

Prints each target placed, one a line."""

import os
import shutil
import sys
import tarfile


def main(arguments):
    archive, staging, pairs = arguments[0], arguments[1], arguments[2:]
    if len(pairs) % 2:
        sys.exit("place_sales.py: a member without a target")
    os.makedirs(staging, exist_ok=True)
    with tarfile.open(archive) as sales:
        for index in range(0, len(pairs), 2):
            name, target = pairs[index], pairs[index + 1]
            member = sales.getmember(name)
            if not member.isfile() or "/" in name or name.startswith("."):
                sys.exit("place_sales.py: %s in %s is not a plain file" % (name, archive))
            staged = os.path.join(staging, os.path.basename(target))
            with sales.extractfile(member) as source, open(staged, "wb") as copy:
                shutil.copyfileobj(source, copy)
                copy.flush()
                os.fsync(copy.fileno())
            os.makedirs(os.path.dirname(target), exist_ok=True)
            os.replace(staged, target)
            print(target, flush=True)
    os.remove(archive)


if __name__ == "__main__":
    main(sys.argv[1:])
