"""The collection yotsync.retail over a chain of stores: ansible-playbook with
several forks over real SSH servers, one per store, each with its own
simulated devices; the playbooks push_prices.yml and collect_sales.yml, the
modules ad hoc, and their documentation."""

from __future__ import annotations

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import Dict, List

import pytest

import chain_rig

PRICES = "2,4,6\n" + "".join(f"{1000 + item},Item {item},{item}.25\n" for item in range(1, 41))
NEW_PRICES = "2,4,6\n1001,Apples,2.49\n1002,Pears,1.10\n"
REFUSED = "2,4,6\n1001,Apples,2.49\n1002,Pears,abc\n"


def write(folder: Path, name: str, text: str) -> Path:
    path = folder / name
    path.write_text(text)
    return path


def report(chain: chain_rig.Chain, name: str = "yotsync-report.json") -> dict:
    return json.loads((chain.folder / name).read_text())


def stores_of(document: dict) -> Dict[str, dict]:
    return {store["name"]: store for store in document["stores"]}


def exchange_counts(chain: chain_rig.Chain) -> List[int]:
    return [len(store.exchanges()) for store in chain.stores]


@pytest.fixture(scope="module")
def pushed(chain: chain_rig.Chain):
    """The push of PRICES to the chain, with no variable but the CSV: the
    package is the checkout's build/linux, installed by the role."""
    write(chain.folder, "prices.csv", PRICES)
    run = chain.playbook("push_prices.yml", {"yotsync_csv": "prices.csv"})
    assert run.returncode == 0, run.stdout
    return run


def test_push_puts_the_data_file_on_every_device(chain, pushed):
    data = (chain.folder / "yotsync-PLU.txt").read_bytes()
    assert data.count(b"\r\n") == 40
    for store in chain.stores:
        for index in range(store.count):
            assert store.device_file(index).read_bytes() == data, (store.name, index)
    document = report(chain)
    assert document["job"] == "push_prices" and document["check"] is False
    assert [store["name"] for store in document["stores"]] == ["store-1", "store-2", "store-3"]
    for store in chain.stores:
        entry = stores_of(document)[store.name]
        assert (entry["reachable"], entry["ok"]) == (True, True)
        assert [(device["name"], device["result"], device["count"]) for device in entry["devices"]] == \
            [(name, "ok", 40) for name in store.device_names()]
    assert (chain.folder / "yotsync-report.retry").read_text() == ""
    assert document["counts"]["devices_ok"] == 9


def test_check_mode_reaches_every_device_and_sends_no_command(chain, pushed):
    before = [[store.device_file(index).read_bytes() for index in range(store.count)] for store in chain.stores]
    logged = exchange_counts(chain)
    store_data = [(store.home / "data" / "PLU.txt").read_bytes() for store in chain.stores]
    write(chain.folder, "new.csv", NEW_PRICES)
    run = chain.playbook("push_prices.yml", {"yotsync_csv": "new.csv", "yotsync_report": "check.json"}, "--check")
    assert run.returncode == 0, run.stdout
    for store, held, count, data in zip(chain.stores, before, logged, store_data):
        assert [store.device_file(index).read_bytes() for index in range(store.count)] == held
        fresh = store.exchanges()[count:]
        # One connection per device, closed without a command.
        assert sorted(entry["port"] for entry in fresh) == sorted(store.ports), store.name
        assert all(entry["command"] is None and entry["lines_received"] == 0 for entry in fresh), fresh
        assert (store.home / "data" / "PLU.txt").read_bytes() == data
    assert (chain.folder / "yotsync-PLU.txt").read_bytes() == before[0][0]
    document = report(chain, "check.json")
    assert document["check"] is True
    assert all(store["ok"] for store in document["stores"])


def test_clear_first_clears_every_device_before_the_download(chain, pushed):
    logged = exchange_counts(chain)
    run = chain.playbook("push_prices.yml", {"yotsync_csv": "prices.csv", "yotsync_clear_first": True,
                                             "yotsync_report": "cleared.json"})
    assert run.returncode == 0, run.stdout
    for store, count in zip(chain.stores, logged):
        fresh = store.exchanges()[count:]
        for port in store.ports:
            assert [entry["command"] for entry in fresh if entry["port"] == port] == ["clear", "download"], fresh
    data = (chain.folder / "yotsync-PLU.txt").read_bytes()
    assert all(store.device_file(index).read_bytes() == data for store in chain.stores for index in range(3))


def test_collect_fetches_every_upload_as_the_device_holds_it(chain, pushed):
    run = chain.playbook("collect_sales.yml", {"yotsync_sales_dir": "sales"})
    assert run.returncode == 0, run.stdout
    document = report(chain)
    assert document["job"] == "collect_sales"
    for store in chain.stores:
        entry = stores_of(document)[store.name]
        assert entry["ok"], entry
        for index, name in enumerate(store.device_names()):
            fetched = chain.folder / "sales" / store.name / f"{name}.txt"
            assert fetched.read_bytes() == store.device_file(index).read_bytes(), fetched
            assert str(fetched) in [device["fetched"] for device in entry["devices"]]
        assert sorted(path.name for path in (chain.folder / "sales" / store.name).iterdir()) == \
            sorted(f"{name}.txt" for name in store.device_names())


def test_interrupted_collect_leaves_every_file_complete_or_absent(chain, pushed):
    sales = chain.folder / "sales-interrupted"
    run = chain.playbook("collect_sales.yml", {"yotsync_sales_dir": str(sales)}, popen=True)
    deadline = time.monotonic() + 120
    # Interrupted once the first file is in place: the others are on their way.
    while time.monotonic() < deadline and run.poll() is None:
        if any(path.is_file() for path in sales.glob("store-*/*.txt")):
            break
        time.sleep(0.02)
    run.send_signal(signal.SIGINT)
    output, _ = run.communicate(timeout=120)
    assert run.returncode != 0, output
    placed = 0
    for store in chain.stores:
        folder = sales / store.name
        names = sorted(path.name for path in folder.iterdir()) if folder.exists() else []
        assert set(names) <= {f"{name}.txt" for name in store.device_names()}, names
        for index, name in enumerate(store.device_names()):
            fetched = folder / f"{name}.txt"
            if fetched.exists():
                placed += 1
                assert fetched.read_bytes() == store.device_file(index).read_bytes(), fetched
    assert placed >= 1


def test_a_refused_csv_stops_before_any_store(chain):
    logged = exchange_counts(chain)
    write(chain.folder, "refused.csv", REFUSED)
    run = chain.playbook("push_prices.yml", {"yotsync_csv": "refused.csv", "yotsync_data": "refused.txt"})
    assert run.returncode != 0
    assert "refused.csv:3: field 6: Data format error" in run.stdout, run.stdout
    assert "Reach the store host" not in run.stdout
    assert not (chain.folder / "refused.txt").exists()
    assert exchange_counts(chain) == logged


def test_build_changes_the_data_file_only_when_its_bytes_change(chain):
    csv = write(chain.folder, "build.csv", NEW_PRICES)
    dest = chain.folder / "built" / "PLU.txt"
    dest.parent.mkdir()
    arguments = {"category": "PLU", "csv": str(csv), "dest": str(dest), "tool": str(chain_rig.tool_path()),
                 "version": chain_rig.tool_version()}
    changes = []
    for extra in ([], [], ["--check"]):
        done, result = chain.ansible("localhost", "yotsync.retail.build", arguments, "-e",
                                     f"ansible_python_interpreter={chain_rig.PYTHON}", *extra)
        task = result["localhost"]
        assert done.returncode == 0, done.stdout
        changes.append(task["changed"])
        if not extra:
            assert task["records"] == 2
        csv.write_text(PRICES) if len(changes) == 2 else None
    # Built, then the same CSV again, then (check mode) a new CSV that would change it.
    assert changes == [True, False, True]
    assert dest.read_bytes().count(b"\r\n") == 2


def test_build_refuses_a_row_with_its_message_and_writes_nothing(chain):
    dest = chain.folder / "kept.txt"
    dest.write_bytes(b"yesterday")
    done, result = chain.ansible("localhost", "yotsync.retail.build",
                                 {"category": "PLU", "content": REFUSED, "dest": str(dest),
                                  "tool": str(chain_rig.tool_path()), "version": chain_rig.tool_version()},
                                 "-e", f"ansible_python_interpreter={chain_rig.PYTHON}")
    assert done.returncode != 0
    assert result["localhost"]["refused"] == [
        'content:3: field 6: Data format error, format specification: "0.0" or "-0.0"'], result
    assert dest.read_bytes() == b"yesterday"


@pytest.mark.parametrize("arguments, words", [
    ({"command": "upload", "category": "PLU", "hosts_file": "/nonexistent"},
     "command is upload but all of the following are missing: dest"),
    ({"command": "download", "category": "PLU", "file": "x.txt"},
     "one of the following is required: devices, hosts_file"),
    ({"command": "clear", "category": "PLU", "hosts_file": "h", "devices": [{"address": "127.0.0.1"}]},
     "parameters are mutually exclusive: devices|hosts_file"),
    ({"command": "send", "category": "PLU", "hosts_file": "h"},
     "value of command must be one of: download, upload, clear"),
    ({"command": "clear", "category": "PLU", "hosts_file": "h", "tool": "/bin/true"},
     "parameters are required together: tool, version"),
    ({"command": "clear", "category": "PLU", "hosts_file": "h", "retry_delay": 2},
     "missing parameter(s) required by 'retry_delay': retries"),
    ({"command": "clear", "category": "PLU", "devices": [{"name": "till 1", "address": "127.0.0.1"}],
      "tool": str(chain_rig.tool_path()), "version": chain_rig.tool_version()},
     "a name is one word"),
    ({"command": "clear", "category": "PLU", "devices": [{"name": "t", "address": "127.0.0.1 x"}],
      "tool": str(chain_rig.tool_path()), "version": chain_rig.tool_version()},
     "an address is one word"),
    ({"command": "clear", "category": "PLU", "hosts_file": "h", "tool": str(chain_rig.tool_path()),
      "version": "0.0.9"},
     f"this store has yotsync {chain_rig.tool_version()} installed at {chain_rig.tool_path()}, "
     "head office runs yotsync 0.0.9"),
    ({"command": "clear", "category": "PLU", "hosts_file": "h"},
     "yotsync is not installed on this host (no yotsync on PATH)"),
])
def test_exchange_refuses_bad_arguments(chain, arguments, words):
    done, result = chain.ansible("localhost", "yotsync.retail.exchange", arguments, "-e",
                                 f"ansible_python_interpreter={chain_rig.PYTHON}")
    task = result["localhost"]
    assert done.returncode != 0, done.stdout
    assert words in task["msg"], task["msg"]


@pytest.mark.parametrize("text, devices, allowed", [
    ("0", 20, 0), ("3", 20, 3), ("10%", 20, 2), ("34%", 3, 1), ("33%", 3, 0), ("100%", 7, 7),
    ("101%", 7, None), ("-1", 7, None), ("two", 7, None), (" 5 % ", 20, 1),
])
def test_allow_failed_is_a_count_or_a_percentage_rounded_down(text, devices, allowed):
    sys.path.insert(0, str(chain_rig.COLLECTIONS))
    from ansible_collections.yotsync.retail.plugins.modules.exchange import allowed_failures
    assert allowed_failures(text, devices) == allowed


def test_every_module_has_its_documentation(chain):
    for module in ("yotsync.retail.build", "yotsync.retail.exchange"):
        done = subprocess.run(["ansible-doc", module], env=chain.environment(1), capture_output=True, text=True)
        assert done.returncode == 0 and not done.stderr.strip(), done.stderr
        assert "EXAMPLES" in done.stdout and "RETURN VALUES" in done.stdout
    done = subprocess.run(["ansible-doc", "-t", "filter", "yotsync.retail.chain_report"],
                          env=chain.environment(1), capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    done = subprocess.run(["ansible-doc", "-t", "role", "yotsync.retail.install"],
                          env=chain.environment(1), capture_output=True, text=True)
    assert done.returncode == 0 and "yotsync_package" in done.stdout, done.stderr


@pytest.fixture(scope="module")
def faulty(tmp_path_factory: pytest.TempPathFactory, install_tree: Path):
    """A chain whose store-3 SSH server is stopped and whose store-2 names a
    device (store-2-d2) where nothing listens; its package is an install tree."""
    with chain_rig.Chain(tmp_path_factory.mktemp("faulty"), stores=3, devices=3,
                         package=install_tree) as rig:
        rig.stores[1].down = [1]
        rig.write_inventory()
        rig.stores[2].stop_sshd()
        write(rig.folder, "prices.csv", PRICES)
        yield rig


@pytest.mark.parametrize("allow_failed, store_2_ok, retry", [
    (0, False, "store-2\nstore-3\n"),
    (1, True, "store-3\n"),
])
def test_a_store_down_and_a_device_down(faulty, allow_failed, store_2_ok, retry):
    run = faulty.playbook("push_prices.yml", {"yotsync_csv": "prices.csv", "yotsync_allow_failed": allow_failed})
    assert run.returncode != 0, run.stdout
    data = (faulty.folder / "yotsync-PLU.txt").read_bytes()
    stores = stores_of(report(faulty))
    assert (stores["store-1"]["reachable"], stores["store-1"]["ok"]) == (True, True)
    assert all(faulty.stores[0].device_file(index).read_bytes() == data for index in range(3))

    unreachable = stores["store-3"]
    assert (unreachable["reachable"], unreachable["ok"], unreachable["devices"]) == (False, False, [])
    assert "the store did not answer" in unreachable["msg"]
    assert not faulty.stores[2].exchanges()

    failed = stores["store-2"]
    assert (failed["reachable"], failed["ok"]) == (True, store_2_ok)
    down = [device for device in failed["devices"] if device["result"] != "ok"]
    assert [device["name"] for device in down] == ["store-2-d2"]
    assert "Connection refused" in down[0]["reason"]
    assert f"1 of 3 devices failed, {allow_failed} allowed: store-2-d2 (close 111: Connection refused)" \
        in failed["msg"]
    assert [faulty.stores[1].device_file(index).read_bytes() == data for index in (0, 2)] == [True, True]

    assert (faulty.folder / "yotsync-report.retry").read_text() == retry
    shutil.copyfile(faulty.folder / "yotsync-report.retry", faulty.folder / f"allowed-{allow_failed}.retry")
    assert "store-3: unreachable: the store did not answer" in run.stdout
    assert ("store-2: failed: 1 of 3 devices failed, 0 allowed: store-2-d2 (close 111: Connection refused)"
            in run.stdout) is not store_2_ok


def test_the_retry_file_reruns_only_the_stores_in_it(faulty):
    retry = faulty.folder / "allowed-0.retry"
    if not retry.exists():  # run alone: the failing run first
        assert faulty.playbook("push_prices.yml", {"yotsync_csv": "prices.csv"}).returncode != 0
        shutil.copyfile(faulty.folder / "yotsync-report.retry", retry)
    assert retry.read_text() == "store-2\nstore-3\n"
    # The store's SSH server back (on a new port) and its device repaired.
    faulty.stores[2].start_sshd()
    faulty.stores[1].down = []
    faulty.write_inventory()
    before = len(faulty.stores[0].exchanges())
    run = faulty.playbook("push_prices.yml", {"yotsync_csv": "prices.csv"}, "--limit", f"@{retry}")
    assert run.returncode == 0, run.stdout
    document = report(faulty)
    assert [(store["name"], store["ok"]) for store in document["stores"]] == [("store-2", True), ("store-3", True)]
    assert len(faulty.stores[0].exchanges()) == before
    data = (faulty.folder / "yotsync-PLU.txt").read_bytes()
    assert all(store.device_file(index).read_bytes() == data for store in faulty.stores[1:] for index in range(3))
    assert (faulty.folder / "yotsync-report.retry").read_text() == ""
    # Installed from the install tree: the tool and library as cmake --install wrote them.
    installed = faulty.stores[2].home / f"yotsync-{chain_rig.tool_version()}"
    assert (installed / "bin" / "yotsync").read_bytes() == (faulty.package / "bin" / "yotsync").read_bytes()


def test_the_collection_builds_and_installs_offline(tmp_path):
    source = chain_rig.COLLECTIONS / "ansible_collections" / "yotsync" / "retail"
    environment = dict(os.environ, HOME=str(tmp_path), PATH="/usr/bin:/bin", ANSIBLE_HOME=str(tmp_path / "home"))
    built = subprocess.run(["ansible-galaxy", "collection", "build", str(source), "--output-path", str(tmp_path)],
                           env=environment, capture_output=True, text=True)
    assert built.returncode == 0, built.stderr
    archive = tmp_path / f"yotsync-retail-{chain_rig.tool_version()}.tar.gz"
    installed = subprocess.run(["ansible-galaxy", "collection", "install", "--offline", "-p", str(tmp_path / "c"),
                                str(archive)], env=environment, capture_output=True, text=True)
    assert installed.returncode == 0, installed.stderr
    environment["ANSIBLE_COLLECTIONS_PATH"] = str(tmp_path / "c")
    listed = subprocess.run(["ansible-doc", "-l", "yotsync.retail"], env=environment, capture_output=True, text=True)
    assert sorted(line.split()[0] for line in listed.stdout.splitlines()) == \
        ["yotsync.retail.build", "yotsync.retail.exchange"], listed.stdout + listed.stderr
    assert (tmp_path / "c" / "ansible_collections" / "yotsync" / "retail" / "playbooks" / "push_prices.yml").exists()


# ansible-test's sanity tests that run offline. The others (ansible-doc, import, pep8, pylint, runtime-metadata,
# validate-modules, yamllint) first install their tools into a virtual environment with pip fetched from the
# network; ansible-doc runs above, the argument specs are held by the refusal table.
OFFLINE_SANITY = [
    "action-plugin-docs", "changelog", "compile", "empty-init", "future-import-boilerplate", "ignores",
    "line-endings", "metaclass-boilerplate", "no-assert", "no-basestring", "no-dict-iteritems",
    "no-dict-iterkeys", "no-dict-itervalues", "no-get-exception", "no-illegal-filenames", "no-main-display",
    "no-smart-quotes", "no-unicode-literals", "replace-urlopen", "shebang", "symlinks",
    "use-argspec-type-path", "use-compat-six",
]


def test_ansible_test_sanity_offline():
    # A copy, outside any git work tree: ansible-test writes tests/output inside the collection it checks, and
    # inside a work tree it checks only the files git tracks there (none, in an ignored build folder).
    with tempfile.TemporaryDirectory(prefix="yotsync-sanity-") as folder:
        source = chain_rig.COLLECTIONS / "ansible_collections" / "yotsync" / "retail"
        copy = Path(folder) / "ansible_collections" / "yotsync" / "retail"
        shutil.copytree(source, copy, ignore=shutil.ignore_patterns("__pycache__", "output"))
        command = ["ansible-test", "sanity", "--local", "--python", "3.11"]
        for test in OFFLINE_SANITY:
            command += ["--test", test]
        environment = dict(os.environ, HOME=folder, PATH="/usr/bin:/bin")
        done = subprocess.run(command, cwd=copy, env=environment, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stdout + done.stderr
    assert done.stdout.count("Running sanity test") == len(OFFLINE_SANITY), done.stdout
