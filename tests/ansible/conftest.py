"""Fixtures of the chain tests: chains of stores on real SSH servers with
simulated devices behind each store (chain_rig.py)."""

from __future__ import annotations

import subprocess
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))

import chain_rig  # noqa: E402


def pytest_configure(config: pytest.Config) -> None:
    for program in (chain_rig.SSHD, "/usr/bin/ansible-playbook", str(chain_rig.tool_path())):
        if not Path(program).exists():
            raise pytest.UsageError(f"{program} is missing: run scripts/deps.sh and make build")


@pytest.fixture(scope="module")
def chain(tmp_path_factory: pytest.TempPathFactory):
    """3 stores of 3 devices each, in two region groups."""
    with chain_rig.Chain(tmp_path_factory.mktemp("chain"), stores=3, devices=3) as rig:
        yield rig


@pytest.fixture(scope="module")
def install_tree(tmp_path_factory: pytest.TempPathFactory) -> Path:
    """The tool and library of the build under test as cmake --install lays them out."""
    prefix = tmp_path_factory.mktemp("install")
    build = chain_rig.tool_path().resolve().parent
    subprocess.run(["cmake", "--install", str(build), "--prefix", str(prefix)], check=True,
                   stdout=subprocess.DEVNULL)
    return prefix
