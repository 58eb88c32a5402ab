"""The package as a user gets it: the wheel of `make python-wheel`, tagged
for its library's platform, installed offline by the first python3 on PATH
into a fresh virtual environment and used from there (the README's Python
example run as written against a simulated device); the loader's refusals;
and `mypy --strict` on the package and on the README's example."""

from __future__ import annotations

import os
import re
import shutil
import subprocess
import sys
import zipfile
from pathlib import Path
from typing import Optional

import pytest
from conftest import LIBRARY, PACKAGE_ROOT, REPO, WAIT_SECONDS

sys.path.insert(0, str(PACKAGE_ROOT))
import make_wheel  # noqa: E402

INSTALL_SECONDS = 300


def readme_example() -> str:
    text = (REPO / "README.md").read_text()
    match = re.search(r"<!-- quickstart:python -->\n```python\n(.*?)```\n<!-- /quickstart:python -->",
                      text, re.S)
    assert match, "README.md has no Python example between its markers"
    return match.group(1)


def clean_environment() -> dict:
    environment = {k: v for k, v in os.environ.items()
                   if k not in ("YOTSYNC_LIBRARY", "PYTHONPATH")}
    environment["PYTHONIOENCODING"] = "utf-8"
    return environment


def test_the_wheel_installs_offline_with_the_first_python3_and_the_readme_runs(
        device, tmp_path: Path) -> None:
    wheel = make_wheel.build(LIBRARY, "manylinux_2_35_x86_64", tmp_path / "dist")
    assert wheel.name == "yotsync-0.1.0-py3-none-manylinux_2_35_x86_64.whl"
    with zipfile.ZipFile(wheel) as archive:
        names = set(archive.namelist())
        assert "Tag: py3-none-manylinux_2_35_x86_64\n" in archive.read(
            "yotsync-0.1.0.dist-info/WHEEL").decode()
        (tmp_path / "shipped.so").write_bytes(archive.read("yotsync/libyotsync.so.0"))
    assert {"yotsync/libyotsync.so.0", "yotsync/py.typed", "yotsync/agent.py"} <= names
    assert not any(n.startswith("tests/") or n.endswith((".pyc", ".debug")) for n in names)
    # Shipped stripped, as distributions ship libraries; the debug
    # information beside the wheel, named by the library's debug link.
    debug = tmp_path / "dist" / "libyotsync.so.0.debug"
    assert sections(tmp_path / "shipped.so") & {".debug_info", ".symtab"} == set()
    assert ".debug_info" in sections(debug) and ".debug_info" in sections(LIBRARY)
    assert (tmp_path / "shipped.so").stat().st_size < LIBRARY.stat().st_size / 4
    link = subprocess.run(["readelf", "--string-dump=.gnu_debuglink", str(tmp_path / "shipped.so")],
                          capture_output=True, check=True).stdout
    assert b"libyotsync.so.0.debug" in link

    # The first python3 on PATH (on this machine a pyenv interpreter without
    # the wheel package), no index, no system site packages.
    python3 = shutil.which("python3")
    assert python3
    venv = tmp_path / "venv"
    subprocess.run([python3, "-m", "venv", str(venv)], check=True, timeout=INSTALL_SECONDS)
    python = venv / "bin" / "python"
    subprocess.run([str(python), "-m", "pip", "install", "--no-index",
                    "--disable-pip-version-check", "-q", str(wheel)],
                   check=True, timeout=INSTALL_SECONDS)

    work = tmp_path / "work"
    work.mkdir()
    where = "import yotsync; print(yotsync.__file__); print(yotsync.library_path())"
    shipped = subprocess.run([str(python), "-c", where], cwd=work, env=clean_environment(),
                             check=True, capture_output=True, text=True,
                             timeout=WAIT_SECONDS).stdout.split("\n")
    assert Path(shipped[0]).is_relative_to(venv / "lib")
    assert Path(shipped[1]) == Path(shipped[0]).parent / "libyotsync.so.0"
    assert (Path(shipped[0]).parent / "py.typed").is_file()

    # No command line of its own: it says where the commands are, exit code 2.
    module = subprocess.run([str(python), "-m", "yotsync", "download"], cwd=work,
                            env=clean_environment(), capture_output=True, text=True,
                            timeout=WAIT_SECONDS)
    assert module.returncode == 2 and module.stdout == ""
    assert module.stderr.startswith("yotsync 0.1.0: this Python package is a library")
    assert "run `yotsync --help`" in module.stderr

    (work / "example.py").write_text(readme_example(), encoding="utf-8")
    run = subprocess.run([str(python), "example.py", "127.0.0.1", str(device.port)], cwd=work,
                         env=clean_environment(), capture_output=True, encoding="utf-8",
                         timeout=WAIT_SECONDS)
    assert run.returncode == 0, run.stderr
    assert "download: closed, 2 of 2 lines" in run.stdout
    assert run.stdout.endswith("1000 Pears 0\n1001 苹果 2.49\n"), run.stdout


def sections(library: Path) -> set:
    listing = subprocess.run(["readelf", "--section-headers", "--wide", str(library)],
                             capture_output=True, text=True, check=True).stdout
    return set(re.findall(r"\]\s+(\.\S+)", listing))


def elf(machine: int, elf_class: int = 2) -> bytes:
    return b"\x7fELF" + bytes([elf_class]) + bytes(13) + machine.to_bytes(2, "little") + bytes(44)


def pe(machine: int) -> bytes:
    header = bytearray(0x80)
    header[:2] = b"MZ"
    header[0x3C:0x40] = (0x40).to_bytes(4, "little")
    header[0x40:0x44] = b"PE\0\0"
    header[0x44:0x46] = machine.to_bytes(2, "little")
    return bytes(header)


@pytest.mark.parametrize("data, platform", [
    (elf(62), "linux_x86_64"),
    (elf(3, elf_class=1), ""),        # 32-bit x86 Linux
    (elf(183), ""),                   # AArch64
    (pe(0x14C), "win32"),
    (pe(0x8664), ""),                 # a 64-bit DLL
    (b"#!/bin/sh\n" + bytes(100), ""),
])
def test_a_wheel_is_tagged_by_what_its_library_is_built_for(tmp_path: Path, data: bytes,
                                                            platform: str) -> None:
    assert make_wheel.library_platform(data) == platform
    library = tmp_path / "library"
    library.write_bytes(data)
    for tag in make_wheel.PLATFORMS:
        if tag in make_wheel.MANYLINUX:
            continue  # held to their symbol versions below, which a bare header has none of
        if make_wheel.BUILT_FOR[tag] == platform:
            wheel = make_wheel.build(library, tag, tmp_path, strip=False)
            assert make_wheel.verify(wheel) == tag
        else:
            with pytest.raises(SystemExit, match="is built for"):
                make_wheel.build(library, tag, tmp_path / tag, strip=False)
            assert not (tmp_path / tag).exists() or not any((tmp_path / tag).iterdir())


def c_library(folder: Path, source: str, *libraries: str) -> Path:
    """A shared library of `source`, linked with `libraries`."""
    (folder / "lib.c").write_text(source)
    library = folder / "lib.so"
    subprocess.run(["cc", "-shared", "-fPIC", "-o", str(library), str(folder / "lib.c"),
                    *libraries], check=True, timeout=WAIT_SECONDS)
    return library


_PLAIN_C = "#include <string.h>\nsize_t f(const char *s) { return strlen(s); }\n"
# arc4random came with glibc 2.36
_NEWER_C = "#include <stdlib.h>\nunsigned f(void) { return arc4random(); }\n"
_SQLITE_C = "#include <sqlite3.h>\nconst char *f(void) { return sqlite3_libversion(); }\n"


@pytest.mark.parametrize("library, tag, fault", [
    # Debian 12's GCC 12 runtime is newer than glibc 2.34's platforms have
    ("yotsync", "manylinux_2_34_x86_64",
     "it requires GLIBCXX_3.4.30 of libstdc++.so.6, above manylinux_2_34_x86_64's "
     "GLIBCXX_3.4.29"),
    ("yotsync", "manylinux_2_35_x86_64", None),
    (_PLAIN_C, "manylinux_2_34_x86_64", None),
    (_NEWER_C, "manylinux_2_35_x86_64",
     "it requires GLIBC_2.36 of libc.so.6, above manylinux_2_35_x86_64's GLIBC_2.35"),
    (_SQLITE_C, "manylinux_2_35_x86_64",
     "it needs libsqlite3.so.0, which manylinux_2_35_x86_64 does not provide"),
])
def test_a_manylinux_tag_is_held_to_the_librarys_own_symbol_versions(
        tmp_path: Path, library: str, tag: str, fault: Optional[str]) -> None:
    built = LIBRARY if library == "yotsync" else c_library(
        tmp_path, library, *(["-lsqlite3"] if library is _SQLITE_C else []))
    output = tmp_path / "dist"
    if fault is None:
        wheel = make_wheel.build(built, tag, output)
        assert make_wheel.verify(wheel) == tag and wheel.name.endswith(f"-{tag}.whl")
    else:
        with pytest.raises(SystemExit) as refused:
            make_wheel.build(built, tag, output)
        assert str(refused.value) == f"{built} cannot be tagged {tag}: {fault}"
        assert not output.exists() or not any(output.iterdir())


def fake_library(folder: Path, name: str, version: Optional[str]) -> Path:
    """A shared library that is not this package's: one that tells `version`
    through YOT_GetVersion, or (None) one without it, as an older one."""
    source = folder / "fake.c"
    source.write_text("int YOT_Agent_GetState(void *agent) { return 3; }\n" + (
        "" if version is None else
        f'const char *YOT_GetVersion(void) {{ return "{version}"; }}\n'))
    library = folder / name
    subprocess.run(["cc", "-shared", "-fPIC", "-o", str(library), str(source)], check=True,
                   timeout=WAIT_SECONDS)
    return library


def load(library: Path) -> subprocess.CompletedProcess:
    program = "import yotsync; print(yotsync.library_version())"
    return subprocess.run([sys.executable, "-c", program],
                          cwd=PACKAGE_ROOT, capture_output=True, text=True, timeout=WAIT_SECONDS,
                          env={**clean_environment(), "YOTSYNC_LIBRARY": str(library)})


@pytest.mark.parametrize("name, version, refusal", [
    # the library's own word wins over a misleading file name
    ("libyotsync.so.0.0.9", "real", None),
    # another version under the usual name: refused, both versions named
    ("libyotsync.so.0", "0.2.0", "is version 0.2.0, and this yotsync package is version 0.1.0"),
    # a library older than YOT_GetVersion: its file's version, when it tells one
    ("libyotsync.so.0.0.9", None, "is version 0.0.9, and this yotsync package is version 0.1.0"),
    ("libyotsync.so.0", None, "has no YOT_GetVersion: it is of another version"),
])
def test_the_loader_takes_the_library_of_its_own_version_only(
        tmp_path: Path, name: str, version: Optional[str], refusal: Optional[str]) -> None:
    if version == "real":
        library = tmp_path / name
        shutil.copy(LIBRARY, library)
    else:
        library = fake_library(tmp_path, name, version)
    run = load(library)
    if refusal is None:
        assert run.returncode == 0, run.stderr
        assert run.stdout == "0.1.0\n"
    else:
        assert run.returncode != 0
        last = run.stderr.strip().splitlines()[-1]
        assert last.startswith("OSError:") and refusal in last, last


def mypy(*arguments: str, cwd: Path) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental",
                           "--cache-dir", os.devnull, *arguments], cwd=cwd, capture_output=True,
                          text=True, timeout=INSTALL_SECONDS,
                          env={**clean_environment(), "MYPYPATH": str(PACKAGE_ROOT)})


def test_mypy_strict_passes_the_package_and_the_readme_and_catches_misuse(
        tmp_path: Path) -> None:
    (tmp_path / "example.py").write_text(readme_example(), encoding="utf-8")
    (tmp_path / "misuse.py").write_text(
        "import yotsync\n"
        "with yotsync.Record('PLU') as item:\n"
        "    item.set('two', None).frobnicate()\n"
        "text: str = next(iter(yotsync.parse('up.txt', 'PLU'))).field(2)\n"
        "number: int = yotsync.constants()\n"
        "def three(state: int, count: int, total: int) -> None: ...\n"
        "yotsync.Agent().clear_many([('127.0.0.1', 4001)], 'PLU', progress=three)\n"
        "line: bytes = yotsync.Record('PLU').line\n", encoding="utf-8")
    # What users write: a dict keyed by (host, port) pairs, a callback typed
    # with the package's types, the results' enumerations, one pair alone.
    (tmp_path / "typed.py").write_text(
        "from typing import Dict, List, Tuple\n"
        "import yotsync\n"
        "uploads: Dict[Tuple[str, int], str] = {('127.0.0.1', 4001): 'up.txt'}\n"
        "targets: List[Tuple[str, int]] = [('127.0.0.1', 4001)]\n"
        "def many(target: Tuple[str, int], state: yotsync.TaskState, count: int,\n"
        "         total: int) -> None: ...\n"
        "def one(state: int, count: int, total: int) -> None: ...\n"
        "with yotsync.Agent() as agent:\n"
        "    results = agent.upload_many(uploads, 'PLU', progress=many)\n"
        "    state: yotsync.TaskState = results[0].state\n"
        "    error: yotsync.TaskError = results[0].error\n"
        "    host: str = results[0].host\n"
        "    agent.download_many(targets, 'plu.txt', 'PLU', progress=many)\n"
        "    agent.download_many(('127.0.0.1', 4001), 'plu.txt', 'PLU')\n"
        "    agent.clear_many(['127.0.0.1', ('::1', 4002)], 'PLU')\n"
        "    agent.download('127.0.0.1', 'plu.txt', 'PLU', progress=one)\n"
        "    target: yotsync.Target = targets[0]\n"
        "line: str = yotsync.Record('PLU').set(2, 1).line\n"
        "raw: bytes = yotsync.Record('PLU', encoding=None).line\n", encoding="utf-8")
    clean = mypy(str(PACKAGE_ROOT / "yotsync"), "example.py", "typed.py", cwd=tmp_path)
    assert clean.returncode == 0, clean.stdout
    misuse = mypy("misuse.py", cwd=tmp_path)
    assert misuse.returncode == 1
    lines = sorted({int(n) for n in re.findall(r"^misuse\.py:(\d+): error", misuse.stdout, re.M)})
    assert lines == [3, 5, 7, 8], misuse.stdout
    assert '"Record[str]" has no attribute "frobnicate"' in misuse.stdout


def test_a_64_bit_windows_python_is_told_it_needs_a_32_bit_one(monkeypatch) -> None:
    from yotsync import _native
    monkeypatch.setattr(_native, "WINDOWS", True)  # this Python's pointers are 64-bit
    with pytest.raises(OSError, match="32-bit library: it needs a 32-bit Python"):
        _native.Library("YOTSYNC.dll")
