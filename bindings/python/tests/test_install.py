"""The package installed by pip, offline, into a temporary virtual
environment and used from there: the library found as the copy shipped
inside the package or through YOTSYNC_LIBRARY, and the README's Python
example run as written against a simulated device."""

from __future__ import annotations

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from conftest import LIBRARY, PACKAGE_ROOT, REPO, WAIT_SECONDS

INSTALL_SECONDS = 300


def readme_example() -> str:
    text = (REPO / "README.md").read_text()
    match = re.search(r"<!-- quickstart:python -->\n```python\n(.*?)```\n<!-- /quickstart:python -->",
                      text, re.S)
    assert match, "README.md has no Python example between its markers"
    return match.group(1)


def test_pip_installs_offline_and_the_readme_example_runs(device, tmp_path: Path) -> None:
    # A copy of the package folder, so that the build leaves nothing in the
    # source tree, with the library placed beside the modules to be shipped.
    source = tmp_path / "source"
    shutil.copytree(PACKAGE_ROOT, source,
                    ignore=shutil.ignore_patterns("tests", "build", "*.egg-info", "__pycache__"))
    shutil.copy(LIBRARY, source / "yotsync" / "libyotsync.so.0")
    venv = tmp_path / "venv"
    # Debian's setuptools from the system's site packages, no index, no
    # isolated build environment: nothing is fetched.
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)],
                   check=True, timeout=INSTALL_SECONDS)
    python = venv / "bin" / "python"
    subprocess.run([str(python), "-m", "pip", "install", "--no-index", "--no-build-isolation",
                    "--no-deps", "--disable-pip-version-check", "-q", str(source)],
                   check=True, timeout=INSTALL_SECONDS)

    environment = {k: v for k, v in os.environ.items()
                   if k not in ("YOTSYNC_LIBRARY", "PYTHONPATH")}
    environment["PYTHONIOENCODING"] = "utf-8"
    work = tmp_path / "work"
    work.mkdir()
    where = "import yotsync; print(yotsync.__file__); print(yotsync.library_path())"
    shipped = subprocess.run([str(python), "-c", where], cwd=work, env=environment,
                             check=True, capture_output=True, text=True,
                             timeout=WAIT_SECONDS).stdout.split("\n")
    site = venv / "lib"
    assert Path(shipped[0]).is_relative_to(site)
    assert Path(shipped[1]) == Path(shipped[0]).parent / "libyotsync.so.0"
    assert (Path(shipped[0]).parent / "py.typed").is_file()
    named = subprocess.run([str(python), "-c", where], cwd=work,
                           env={**environment, "YOTSYNC_LIBRARY": str(LIBRARY)}, check=True,
                           capture_output=True, text=True, timeout=WAIT_SECONDS).stdout
    assert named.split("\n")[1] == str(LIBRARY)

    (work / "example.py").write_text(readme_example(), encoding="utf-8")
    run = subprocess.run([str(python), "example.py", "127.0.0.1", str(device.port)], cwd=work,
                         env=environment, capture_output=True, encoding="utf-8",
                         timeout=WAIT_SECONDS)
    assert run.returncode == 0, run.stderr
    assert "download: end received, 2 of 2 lines" in run.stdout
    assert run.stdout.endswith("1000 Pears 0\n1001 苹果 2.49\n"), run.stdout
