"""A chain of stores on one machine for the collection's tests and benchmark:
per store a real OpenSSH server (sshd -D -f CONFIG on its own 127.0.0.1 port,
its own host key, the test's client key authorised) and its own simulated
devices (yotsync device --count N), with an Ansible inventory naming them.
Every store has its own folders (home, remote tmp, device data, logs); no root
needed, and as root it logs in as root."""

from __future__ import annotations

import getpass
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
from pathlib import Path
from typing import Dict, List, Optional

ROOT = Path(__file__).resolve().parents[2]
COLLECTIONS = ROOT / "ansible"
PLAYBOOKS = COLLECTIONS / "ansible_collections" / "yotsync" / "retail" / "playbooks"
# Debian's interpreter runs Ansible on both sides (the first python3 on PATH may be another).
PYTHON = "/usr/bin/python3"
SSHD = "/usr/sbin/sshd"
SFTP_SERVER = "/usr/lib/openssh/sftp-server"


def tool_path() -> Path:
    return Path(os.environ.get("YOTSYNC_TOOL", ROOT / "build" / "linux" / "yotsync"))


def tool_version() -> str:
    # "0.1.0 (library 0.1.0)": the tool's own version comes first.
    return re.search(r"\d+\.\d+\.\d+", subprocess.run(
        [str(tool_path()), "--version"], capture_output=True, text=True, check=True).stdout).group(0)


def package_vars() -> Dict[str, str]:
    """No variable when the tool is the checkout's build/linux (the playbooks'
    default package), else the folder of the tool under test."""
    folder = tool_path().resolve().parent
    return {} if folder == (ROOT / "build" / "linux").resolve() else {"yotsync_package": str(folder)}


def children(pid: int) -> List[int]:
    """The processes whose parent is PID."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as handle:
                    if int(handle.read().rsplit(")", 1)[1].split()[1]) == pid:
                        found.append(int(entry))
            except (OSError, ValueError, IndexError):
                pass
    return found


def free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def stop(process: Optional[subprocess.Popen], sig: int = signal.SIGTERM) -> None:
    """Ends a process this rig started, by its pid."""
    if process is None or process.poll() is not None:
        return
    process.send_signal(sig)
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


class Store:
    def __init__(self, rig: "Chain", name: str, devices: int, device_options: List[str]) -> None:
        self.rig = rig
        self.name = name
        self.folder = rig.folder / name
        self.home = self.folder / "home"
        self.remote_tmp = self.folder / "tmp"
        self.data = self.folder / "devices"
        self.device_log = self.folder / "devices.jsonl"
        for folder in (self.home, self.remote_tmp, self.data):
            folder.mkdir(parents=True)
        self.count = devices
        self.device_options = device_options
        self.sshd: Optional[subprocess.Popen] = None
        self.devices: Optional[subprocess.Popen] = None
        self.ports: List[int] = []
        self.ssh_port = 0
        # Devices (0-based) the inventory names at a port where nothing listens.
        self.down: List[int] = []

    # The store's SSH server.
    def start_sshd(self) -> None:
        key = self.folder / "host_key"
        if not key.exists():
            subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", str(key)], check=True)
        for _ in range(5):
            self.ssh_port = free_port()
            config = self.folder / "sshd_config"
            config.write_text("\n".join([
                f"ListenAddress 127.0.0.1:{self.ssh_port}",
                f"HostKey {key}",
                f"PidFile {self.folder / 'sshd.pid'}",
                f"AuthorizedKeysFile {self.rig.authorized_keys}",
                "AuthenticationMethods publickey",
                "PubkeyAuthentication yes",
                "PasswordAuthentication no",
                "KbdInteractiveAuthentication no",
                "StrictModes no",
                "UsePAM no",
                # Root logs in by key alone (CI runs as root); anyone else is not affected.
                "PermitRootLogin prohibit-password",
                f"AllowUsers {self.rig.user}",
                "MaxStartups 200:30:400",
                "MaxSessions 100",
                "LogLevel ERROR",
                f"Subsystem sftp {SFTP_SERVER}",
                "",
            ]))
            log = open(self.folder / "sshd.log", "ab")
            self.sshd = subprocess.Popen([SSHD, "-D", "-e", "-f", str(config)], stdout=log, stderr=log,
                                         stdin=subprocess.DEVNULL)
            log.close()
            if self._wait_listening():
                self.rig.known_host(self.ssh_port, key.with_suffix(".pub").read_text().split()[:2])
                return
            stop(self.sshd)
        raise RuntimeError(f"{self.name}: sshd did not start: {(self.folder / 'sshd.log').read_text()}")

    def _wait_listening(self) -> bool:
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if self.sshd.poll() is not None:
                return False
            try:
                with socket.create_connection(("127.0.0.1", self.ssh_port), timeout=1) as peer:
                    peer.settimeout(2)
                    if peer.recv(64).startswith(b"SSH-"):
                        return True
            except OSError:
                pass
            time.sleep(0.05)
        return False

    def stop_sshd(self) -> None:
        """Stops the store's SSH server and the sessions it started (the
        listener alone would leave them to Ansible's persistent connections)."""
        if self.sshd is not None and self.sshd.poll() is None:
            for pid in children(self.sshd.pid):
                try:
                    os.kill(pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        stop(self.sshd)

    # The store's simulated devices.
    def start_devices(self) -> None:
        out = open(self.folder / "devices.out", "w+")
        self.devices = subprocess.Popen(
            [str(tool_path()), "device", "--count", str(self.count), "--data", str(self.data),
             "--log", str(self.device_log)] + self.device_options,
            stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            out.seek(0)
            lines = [line for line in out.read().splitlines() if line.startswith("listening on ")]
            if len(lines) == self.count:
                self.ports = [int(line.rsplit(":", 1)[1]) for line in lines]
                out.close()
                return
            if self.devices.poll() is not None:
                break
            time.sleep(0.05)
        out.seek(0)
        raise RuntimeError(f"{self.name}: devices did not start: {out.read()}")

    def stop_devices(self) -> None:
        stop(self.devices, signal.SIGINT)

    def device_names(self) -> List[str]:
        return [f"{self.name}-d{index + 1}" for index in range(self.count)]

    def device_file(self, index: int, category: str = "PLU") -> Path:
        """What device INDEX (0-based) holds of CATEGORY."""
        return self.data / str(index + 1) / f"{category}.txt"

    def exchanges(self) -> List[dict]:
        if not self.device_log.exists():
            return []
        return [json.loads(line) for line in self.device_log.read_text().splitlines() if line.strip()]

    def host_vars(self) -> dict:
        return dict(
            ansible_port=self.ssh_port,
            ansible_remote_tmp=str(self.remote_tmp),
            yotsync_home=str(self.home),
            yotsync_devices=[dict(name=name, address="127.0.0.1", port=free_port() if index in self.down else port)
                             for index, (name, port) in enumerate(zip(self.device_names(), self.ports))],
        )


class Chain:
    def __init__(self, folder: Path, stores: int, devices: int,
                 device_options: Optional[Dict[int, List[str]]] = None, package: Optional[Path] = None) -> None:
        self.folder = folder
        # Head office's package; None: the playbooks' default, or the build of the tool under test.
        self.package = package
        self.user = getpass.getuser()
        self.client_key = folder / "client_key"
        self.authorized_keys = folder / "authorized_keys"
        self.known_hosts = folder / "known_hosts"
        self.control = Path(f"/tmp/ycp-{os.getpid()}-{id(self) % 100000}")
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", str(self.client_key)], check=True)
        shutil.copyfile(self.client_key.with_suffix(".pub"), self.authorized_keys)
        self.known_hosts.write_text("")
        if os.geteuid() == 0:
            # sshd started by root wants its privilege separation folder, which
            # Debian's service would make at boot.
            Path("/run/sshd").mkdir(mode=0o755, exist_ok=True)
        options = device_options or {}
        self.stores = [Store(self, f"store-{index + 1}", devices, options.get(index, []))
                       for index in range(stores)]

    def known_host(self, port: int, key: List[str]) -> None:
        with open(self.known_hosts, "a") as handle:
            handle.write(f"[127.0.0.1]:{port} {key[0]} {key[1]}\n")

    def start(self) -> "Chain":
        for store in self.stores:
            store.start_devices()
            store.start_sshd()
        self.write_inventory()
        return self

    def close(self) -> None:
        for store in self.stores:
            store.stop_sshd()
            store.stop_devices()
        shutil.rmtree(self.control, ignore_errors=True)

    def __enter__(self) -> "Chain":
        return self.start()

    def __exit__(self, *exc: object) -> None:
        self.close()

    @property
    def inventory(self) -> Path:
        return self.folder / "inventory.json"

    def write_inventory(self) -> None:
        half = (len(self.stores) + 1) // 2
        groups = {"north": self.stores[:half], "south": self.stores[half:]}
        inventory = {
            "all": {
                "vars": dict(
                    ansible_host="127.0.0.1",
                    ansible_user=self.user,
                    ansible_ssh_private_key_file=str(self.client_key),
                    ansible_ssh_common_args=(f"-F /dev/null -o UserKnownHostsFile={self.known_hosts} "
                                             "-o StrictHostKeyChecking=yes -o IdentitiesOnly=yes "
                                             "-o ConnectTimeout=5"),
                    ansible_python_interpreter=PYTHON,
                ),
                "children": {name: {"hosts": {store.name: store.host_vars() for store in members}}
                             for name, members in groups.items() if members},
            }
        }
        self.inventory.write_text(json.dumps(inventory, indent=2))

    def package_vars(self) -> Dict[str, str]:
        return {"yotsync_package": str(self.package)} if self.package else package_vars()

    def environment(self, forks: int) -> Dict[str, str]:
        self.control.mkdir(exist_ok=True)
        env = dict(os.environ)
        env.update(
            ANSIBLE_COLLECTIONS_PATH=str(COLLECTIONS),
            ANSIBLE_HOME=str(self.folder / "ansible-home"),
            ANSIBLE_LOCAL_TEMP=str(self.folder / "ansible-local"),
            # The controller's own module runs (delegate_to: localhost); each store has its own (host vars).
            ANSIBLE_REMOTE_TEMP=str(self.folder / "controller-tmp"),
            ANSIBLE_SSH_CONTROL_PATH_DIR=str(self.control),
            ANSIBLE_HOST_KEY_CHECKING="True",
            ANSIBLE_PIPELINING="True",
            ANSIBLE_RETRY_FILES_ENABLED="False",
            ANSIBLE_FORKS=str(forks),
            ANSIBLE_NOCOLOR="1",
            ANSIBLE_FORCE_COLOR="0",
            ANSIBLE_DEPRECATION_WARNINGS="False",
            ANSIBLE_LOCALHOST_WARNING="False",
            ANSIBLE_INVENTORY_UNPARSED_WARNING="False",
            PYTHONDONTWRITEBYTECODE="1",
            PATH="/usr/bin:/bin:/usr/sbin:/sbin",
        )
        return env

    def playbook(self, name: str, extra: dict, *args: str, forks: int = 3, cwd: Optional[Path] = None,
                 popen: bool = False):
        command = ["ansible-playbook", "-i", str(self.inventory), str(PLAYBOOKS / name),
                   "-e", json.dumps(dict(self.package_vars(), **extra))] + list(args)
        if popen:
            return subprocess.Popen(command, cwd=cwd or self.folder, env=self.environment(forks),
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        return subprocess.run(command, cwd=cwd or self.folder, env=self.environment(forks),
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=600)

    def ansible(self, pattern: str, module: str, args: dict, *extra: str):
        """An ad-hoc module run (ansible PATTERN -m MODULE -a JSON); returns the
        finished process and each host's result (written by ansible --tree)."""
        tree = Path(tempfile.mkdtemp(prefix="tree-", dir=self.folder))
        command = ["ansible", pattern, "-i", str(self.inventory), "-m", module, "-a", json.dumps(args),
                   "--tree", str(tree)] + list(extra)
        done = subprocess.run(command, cwd=self.folder, env=self.environment(3), stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, timeout=300)
        results = {path.name: json.loads(path.read_text()) for path in tree.iterdir()}
        shutil.rmtree(tree)
        return done, results
