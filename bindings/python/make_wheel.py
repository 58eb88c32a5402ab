"""Writes the yotsync wheel with a built library inside, tagged for the one
platform that library runs on, using nothing beyond the standard library
(any python3 runs it; no setuptools, no wheel package):

    python3 make_wheel.py LIBRARY PLATFORM_TAG OUTPUT_FOLDER

LIBRARY is libyotsync.so.0 (tag linux_x86_64) or the 32-bit YOTSYNC.dll
(tag win32), refused when its own header says another platform. The wheel
written is read back (tags, the library inside, RECORD) before it is named. The wheel holds the package's modules, py.typed and the
library under its load name, with METADATA, WHEEL and RECORD as pip reads
them. Prints the wheel's path."""

from __future__ import annotations

import base64
import hashlib
import os
import re
import sys
import zipfile
from pathlib import Path
from typing import List, Tuple

HERE = Path(__file__).resolve().parent
NAME = "yotsync"
# The platforms a library can be shipped for, by tag, with its load name.
PLATFORMS = {"linux_x86_64": "libyotsync.so.0", "win32": "YOTSYNC.dll"}
# What the library file of each platform is: an ELF shared object of 64-bit
# class for x86-64 (machine 62), a PE DLL for i386 (machine 0x14c).
ELF_X86_64, PE_I386 = 62, 0x14C
# A fixed time for every entry, so that one source gives one wheel.
ENTRY_TIME = (2020, 1, 1, 0, 0, 0)


def project_field(text: str, key: str) -> str:
    match = re.search(rf'^{key}\s*=\s*"([^"]*)"', text, re.M)
    if not match:
        raise SystemExit(f"pyproject.toml has no {key}")
    return match.group(1)


def digest(data: bytes) -> str:
    return "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(
        b"=").decode("ascii")


def library_platform(data: bytes) -> str:
    """The platform tag a library file is built for, read from its header;
    "" for any other file."""
    if data[:4] == b"\x7fELF" and data[4] == 2 and int.from_bytes(data[18:20], "little") == \
            ELF_X86_64:
        return "linux_x86_64"
    if data[:2] == b"MZ" and len(data) > 0x40:
        pe = int.from_bytes(data[0x3C:0x40], "little")
        if data[pe:pe + 4] == b"PE\0\0" and \
                int.from_bytes(data[pe + 4:pe + 6], "little") == PE_I386:
            return "win32"
    return ""


def verify(wheel: Path) -> str:
    """Reads a wheel back: its file name's tag and its WHEEL tag agree, it
    carries the package and a library built for that very platform, and
    every entry matches RECORD. Returns the platform tag; raises SystemExit
    naming what is wrong."""
    tag = wheel.name[:-len(".whl")].split("-")[-3:]
    platform = tag[-1]
    with zipfile.ZipFile(wheel) as archive:
        names = archive.namelist()
        dist_info = next(n.split("/")[0] for n in names if n.endswith(".dist-info/WHEEL"))
        fields = archive.read(f"{dist_info}/WHEEL").decode("ascii")
        if f"Tag: {'-'.join(tag)}\n" not in fields or "Root-Is-Purelib: false" not in fields:
            raise SystemExit(f"{wheel}: its WHEEL does not carry the tag {'-'.join(tag)}")
        if platform not in PLATFORMS:
            raise SystemExit(f"{wheel}: tagged for {platform}, no platform of the library")
        library = f"{NAME}/{PLATFORMS[platform]}"
        if library not in names or f"{NAME}/__init__.py" not in names:
            raise SystemExit(f"{wheel}: no {library} or no package inside")
        built_for = library_platform(archive.read(library))
        if built_for != platform:
            raise SystemExit(f"{wheel}: tagged {platform}, its library is built for "
                             f"{built_for or 'no known platform'}")
        for line in archive.read(f"{dist_info}/RECORD").decode("utf-8").splitlines():
            name, hashed, size = line.rsplit(",", 2)
            if hashed and (digest(archive.read(name)) != hashed or
                           len(archive.read(name)) != int(size)):
                raise SystemExit(f"{wheel}: {name} does not match its RECORD")
    return platform


def build(library: Path, platform: str, output: Path) -> Path:
    if platform not in PLATFORMS:
        raise SystemExit(f"no wheel for platform {platform!r}: {', '.join(PLATFORMS)}")
    built_for = library_platform(library.read_bytes())
    if built_for != platform:
        raise SystemExit(f"{library} is built for {built_for or 'no known platform'}, "
                         f"not {platform}")
    project = (HERE / "pyproject.toml").read_text(encoding="utf-8")
    version = project_field(project, "version")
    summary = project_field(project, "description")
    requires = project_field(project, "requires-python")
    dist_info = f"{NAME}-{version}.dist-info"
    tag = f"py3-none-{platform}"
    entries: List[Tuple[str, bytes]] = []
    for module in sorted((HERE / NAME).glob("*.py")):
        entries.append((f"{NAME}/{module.name}", module.read_bytes()))
    entries.append((f"{NAME}/py.typed", b""))
    entries.append((f"{NAME}/{PLATFORMS[platform]}", library.read_bytes()))
    readme = (HERE / "README.md").read_text(encoding="utf-8")
    metadata = (f"Metadata-Version: 2.1\nName: {NAME}\nVersion: {version}\nSummary: {summary}\n"
                f"Requires-Python: {requires}\n"
                f"Description-Content-Type: text/markdown\n\n{readme}")
    entries.append((f"{dist_info}/METADATA", metadata.encode("utf-8")))
    wheel = (f"Wheel-Version: 1.0\nGenerator: {NAME} make_wheel.py\nRoot-Is-Purelib: false\n"
             f"Tag: {tag}\n")
    entries.append((f"{dist_info}/WHEEL", wheel.encode("ascii")))
    record = "".join(f"{name},{digest(data)},{len(data)}\n" for name, data in entries)
    record += f"{dist_info}/RECORD,,\n"
    entries.append((f"{dist_info}/RECORD", record.encode("utf-8")))

    output.mkdir(parents=True, exist_ok=True)
    target = output / f"{NAME}-{version}-{tag}.whl"
    partial = target.with_name(f".{target.name}.tmp")
    with zipfile.ZipFile(partial, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in entries:
            info = zipfile.ZipInfo(name, ENTRY_TIME)
            info.compress_type = zipfile.ZIP_DEFLATED
            executable = name.endswith((".so.0", ".dll"))
            info.external_attr = (0o755 if executable else 0o644) << 16
            archive.writestr(info, data)
    os.replace(partial, target)
    verify(target)
    return target


def main(arguments: List[str]) -> int:
    if len(arguments) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    print(build(Path(arguments[0]), arguments[1], Path(arguments[2])))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
