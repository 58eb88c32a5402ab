"""Writes the yotsync wheel with a built library inside, tagged for the one
platform that library runs on, using nothing beyond the standard library and
binutils (any python3 runs it; no setuptools, no wheel package):

    python3 make_wheel.py LIBRARY PLATFORM_TAG OUTPUT_FOLDER

LIBRARY is libyotsync.so.0 (tag manylinux_2_35_x86_64, the oldest glibc and
C++ runtime it runs with; linux_x86_64 for a wheel of this machine only) or the 32-bit YOTSYNC.dll (tag win32), refused
when its own header says another platform. A manylinux library is held to
its tag: the C library and the C++ runtime versions it requires (its own
symbol versions, read with readelf) and the libraries it needs must be those
of the tag's reference platform. The wheel ships the library stripped, as
distributions do; its debug information goes beside the wheel
(OUTPUT_FOLDER/NAME.debug, found by debuggers through the library's
.gnu_debuglink), never into it. The wheel written is read back (tags, the
library inside, RECORD) before it is named. The wheel holds the package's
modules, py.typed and the library under its load name, with METADATA, WHEEL
and RECORD as pip reads them. Prints the wheel's path."""

from __future__ import annotations

import base64
import hashlib
import os
import re
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path
from typing import Dict, FrozenSet, List, NamedTuple, Optional, Tuple

HERE = Path(__file__).resolve().parent
NAME = "yotsync"
# The platforms a library can be shipped for, by tag, with its load name.
PLATFORMS = {"manylinux_2_35_x86_64": "libyotsync.so.0", "manylinux_2_34_x86_64": "libyotsync.so.0",
             "linux_x86_64": "libyotsync.so.0", "win32": "YOTSYNC.dll"}
# What each tag's library file is built for (see library_platform).
BUILT_FOR = {"manylinux_2_35_x86_64": "linux_x86_64", "manylinux_2_34_x86_64": "linux_x86_64",
             "linux_x86_64": "linux_x86_64", "win32": "win32"}


class Manylinux(NamedTuple):
    """What a manylinux tag lets a library require: the libraries of its
    reference platform and, per symbol version family, the highest version
    that platform's C library and C++ runtime provide."""

    libraries: FrozenSet[str]
    highest: Dict[str, Tuple[int, ...]]


_SYSTEM_LIBRARIES = frozenset({
    "libc.so.6", "libm.so.6", "libpthread.so.0", "libdl.so.2", "librt.so.1", "libutil.so.1",
    "libgcc_s.so.1", "libstdc++.so.6", "ld-linux-x86-64.so.2"})
MANYLINUX = {
    # glibc 2.34 with GCC 11's runtime (AlmaLinux 9)
    "manylinux_2_34_x86_64": Manylinux(_SYSTEM_LIBRARIES, {
        "GLIBC": (2, 34), "GLIBCXX": (3, 4, 29), "CXXABI": (1, 3, 13), "GCC": (7, 0, 0)}),
    # glibc 2.35 with GCC 12's runtime (Ubuntu 22.04): what a library built
    # by Debian 12's GCC 12 needs, its C++ runtime linked as usual
    "manylinux_2_35_x86_64": Manylinux(_SYSTEM_LIBRARIES, {
        "GLIBC": (2, 35), "GLIBCXX": (3, 4, 30), "CXXABI": (1, 3, 13), "GCC": (12, 0, 0)}),
}
# binutils of each library kind: the Linux one, the 32-bit mingw one.
OBJCOPY = {"linux_x86_64": "objcopy", "win32": "i686-w64-mingw32-objcopy"}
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


def _run(*command: str) -> str:
    try:
        done = subprocess.run(command, capture_output=True, text=True, check=False)
    except FileNotFoundError:
        raise SystemExit(f"{command[0]} is needed to build the wheel (binutils)") from None
    if done.returncode != 0:
        raise SystemExit(f"{' '.join(command)} failed: {done.stderr.strip()}")
    return done.stdout


def requirements(library: Path) -> Tuple[List[str], Dict[str, List[str]]]:
    """The libraries an ELF library needs and, per library, the symbol
    versions it requires of it (GLIBC_2.34, GLIBCXX_3.4.30, ...), as its
    dynamic section and version-needs section record them."""
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]",
                        _run("readelf", "--dynamic", "--wide", str(library)))
    versions: Dict[str, List[str]] = {}
    current: Optional[str] = None
    for line in _run("readelf", "--version-info", "--wide", str(library)).splitlines():
        found = re.search(r"File: (\S+)\s+Cnt:", line)
        if found:
            current = found.group(1)
            versions.setdefault(current, [])
            continue
        found = re.search(r"Name: (\S+)\s+Flags:", line)
        if found and current is not None:
            versions[current].append(found.group(1))
    return needed, versions


def _version(text: str) -> Tuple[int, ...]:
    return tuple(int(part) for part in text.split("."))


def manylinux_violations(library: Path, tag: str) -> List[str]:
    """What a library requires beyond what manylinux tag `tag` allows: one
    line per library it may not need and per symbol version above the
    tag's highest; empty when the tag holds."""
    policy = MANYLINUX[tag]
    needed, versions = requirements(library)
    faults = [f"needs {name}, which {tag} does not provide"
              for name in needed if name not in policy.libraries]
    for file, names in versions.items():
        for name in names:
            family, _, number = name.partition("_")
            if family not in policy.highest or not re.fullmatch(r"[0-9.]+", number):
                continue
            highest = policy.highest[family]
            if _version(number) > highest:
                faults.append(f"requires {name} of {file}, above {tag}'s "
                              f"{family}_{'.'.join(map(str, highest))}")
    return faults


def stripped(library: Path, built_for: str, debug: Path, work: Path) -> bytes:
    """The library without its debug information and unneeded symbols, as
    distributions ship it; the debug information is written to `debug`,
    which the stripped library names in its .gnu_debuglink."""
    objcopy = OBJCOPY[built_for]
    copy = work / library.name
    debug.parent.mkdir(parents=True, exist_ok=True)
    _run(objcopy, "--only-keep-debug", str(library), str(debug))
    strip = "--strip-unneeded" if built_for == "linux_x86_64" else "--strip-all"
    _run(objcopy, strip, f"--add-gnu-debuglink={debug}", str(library), str(copy))
    return copy.read_bytes()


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
        if built_for != BUILT_FOR[platform]:
            raise SystemExit(f"{wheel}: tagged {platform}, its library is built for "
                             f"{built_for or 'no known platform'}")
        for line in archive.read(f"{dist_info}/RECORD").decode("utf-8").splitlines():
            name, hashed, size = line.rsplit(",", 2)
            if hashed and (digest(archive.read(name)) != hashed or
                           len(archive.read(name)) != int(size)):
                raise SystemExit(f"{wheel}: {name} does not match its RECORD")
    return platform


def build(library: Path, platform: str, output: Path, strip: bool = True) -> Path:
    """The wheel of `library` for `platform` in `output`; `strip` False
    ships the library as it is (for libraries that are no real build)."""
    if platform not in PLATFORMS:
        raise SystemExit(f"no wheel for platform {platform!r}: {', '.join(PLATFORMS)}")
    built_for = library_platform(library.read_bytes())
    if built_for != BUILT_FOR[platform]:
        raise SystemExit(f"{library} is built for {built_for or 'no known platform'}, "
                         f"not {platform}")
    if platform in MANYLINUX:
        faults = manylinux_violations(library, platform)
        if faults:
            raise SystemExit(f"{library} cannot be tagged {platform}: it " +
                             "; it ".join(faults))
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
    output.mkdir(parents=True, exist_ok=True)
    if strip:
        with tempfile.TemporaryDirectory() as work:
            shipped = stripped(library.resolve(), built_for,
                               output / f"{PLATFORMS[platform]}.debug", Path(work))
    else:
        shipped = library.read_bytes()
    entries.append((f"{NAME}/{PLATFORMS[platform]}", shipped))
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
