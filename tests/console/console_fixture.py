"""What the console's tests share: the tool started as simulated devices and
as `yotsync serve` on ephemeral 127.0.0.1 ports, a plain HTTP client, and a
clean stop of every process they started (by its id).

The tool is given as a command prefix in YOTSYNC_TOOL, split on '|' (for the
Win32 build: "sh|cmake/wine-run.sh|build/win32/yotsync.exe")."""
import atexit
import http.client
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time

TOOL = os.environ.get("YOTSYNC_TOOL", "yotsync").split("|")
UNDER_WINE = any(part.endswith(".exe") for part in TOOL)
# Wine makes every socket call and process start slower.
SLOW = 10 if UNDER_WINE else 1


def _read_lines_until(process, pattern, count, timeout, lines=None):
    """The first `count` matches of `pattern` on the process's stdout; the
    lines read up to them go to `lines` when it is given."""
    found = []
    deadline = time.monotonic() + timeout
    lines = [] if lines is None else lines

    def reader():
        for raw in process.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            lines.append(line)
            match = re.search(pattern, line)
            if match:
                found.append(match)
                if len(found) == count:
                    return

    thread = threading.Thread(target=reader, daemon=True)
    thread.start()
    thread.join(max(0, deadline - time.monotonic()))
    if len(found) < count:
        raise AssertionError("no %r in %r" % (pattern, lines))
    # Keep draining so the process never blocks on a full pipe.
    threading.Thread(target=lambda: [None for _ in process.stdout], daemon=True).start()
    return found


class Devices:
    """`yotsync device --count N` with optional faults."""

    def __init__(self, count=1, faults=()):
        self.process = subprocess.Popen(
            TOOL + ["device", "--count", str(count)] + list(faults),
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        try:
            matches = _read_lines_until(self.process, r"listening on 127\.0\.0\.1:(\d+)", count,
                                        30 * SLOW)
        except BaseException:
            self.process.kill()
            self.process.wait()
            raise
        self.ports = [int(m.group(1)) for m in matches]

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
            try:
                self.process.wait(20 * SLOW)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class Response:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers
        self.body = body

    def json(self):
        return json.loads(self.body.decode("utf-8"))


def _environment():
    """The tests' environment without a console token of its own."""
    return {k: v for k, v in os.environ.items() if k != "YOTSYNC_TOKEN"}


def serve_refused(workspace, extra, env=None):
    """`yotsync serve` that must refuse to start: its exit code, stdout and
    stderr (it is killed and the test fails if it serves instead)."""
    try:
        done = subprocess.run(
            TOOL + ["serve", "--listen", "127.0.0.1:0", "--workspace", workspace] + list(extra),
            capture_output=True, stdin=subprocess.DEVNULL, timeout=30 * SLOW,
            env=dict(_environment(), **(env or {})))
    except subprocess.TimeoutExpired as e:
        raise AssertionError("yotsync serve %s started: %r" % (extra, e.stdout))
    return done.returncode, done.stdout.decode("utf-8", "replace"), \
        done.stderr.decode("utf-8", "replace")


class Console:
    """`yotsync serve` on a free port of 127.0.0.1 over a workspace."""

    def __init__(self, workspace, extra=(), listen="127.0.0.1:0", env=None, token=None):
        self.workspace = workspace
        self.process = subprocess.Popen(
            TOOL + ["serve", "--listen", listen, "--workspace", workspace] + list(extra),
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
            env=dict(_environment(), **(env or {})))
        # What the console writes on its terminal's stderr, read as it comes.
        self._stderr = []
        threading.Thread(target=self._read_stderr, daemon=True).start()
        # The lines it printed at its start, up to its URL.
        self.banner = []
        try:
            match = _read_lines_until(self.process, r"console: (http://([^/]+)/(\S*))", 1,
                                      30 * SLOW, self.banner)[0]
        except BaseException:
            self.process.kill()
            self.process.wait()
            raise
        self.url = match.group(1)
        self.authority = match.group(2)
        host, _, port = self.authority.rpartition(":")
        self.host = host.strip("[]")
        self.port = int(port)
        found = re.search(r"#token=([^&\s]+)", self.url)
        # A token from a file or the environment is not in the URL: the test gives it.
        self.token = found.group(1) if found else token

    def _read_stderr(self):
        try:
            for chunk in iter(lambda: self.process.stderr.read1(4096), b""):
                self._stderr.append(chunk)
        except (ValueError, OSError):
            pass  # closed by stop()

    def stderr_text(self):
        """What the console wrote on stderr so far."""
        return b"".join(self._stderr)

    def request(self, method, path, body=None, content_type=None, headers=None,
                token=True, timeout=None):
        connection = http.client.HTTPConnection(self.host, self.port,
                                                timeout=timeout or 60 * SLOW)
        all_headers = dict(headers or {})
        if isinstance(body, (dict, list)):
            body = json.dumps(body).encode("utf-8")
            content_type = content_type or "application/json"
        elif isinstance(body, str):
            body = body.encode("utf-8")
        if content_type:
            all_headers["Content-Type"] = content_type
        if token and self.token:
            all_headers["Authorization"] = "Bearer " + self.token
        connection.request(method, path, body=body, headers=all_headers)
        response = connection.getresponse()
        result = Response(response.status, dict(response.getheaders()), response.read())
        connection.close()
        return result

    def events(self, run_id):
        """The whole event stream of a run as (event, data) pairs."""
        response = self.request("GET", "/api/runs/%d/events" % run_id, timeout=120 * SLOW)
        events = []
        for block in response.body.decode("utf-8").split("\n\n"):
            name, data = None, ""
            for line in block.split("\n"):
                if line.startswith("event: "):
                    name = line[7:]
                elif line.startswith("data: "):
                    data += line[6:]
            if name:
                events.append((name, json.loads(data)))
        return response, events

    def wait_run(self, run_id, timeout=120):
        deadline = time.monotonic() + timeout * SLOW
        while time.monotonic() < deadline:
            document = self.request("GET", "/api/runs/%d" % run_id).json()
            if document["outcome"] != "running":
                return document
            time.sleep(0.1)
        raise AssertionError("run %d still running" % run_id)

    def stop(self):
        """Ctrl-C: returns the exit code and what it wrote."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
        try:
            code = self.process.wait(60 * SLOW)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise AssertionError("the console did not stop on SIGINT")
        self.process.stderr.close()
        self.process.stdout.close()
        return code


_folders = []


@atexit.register
def _remove_folders():
    for folder in _folders:
        shutil.rmtree(folder, ignore_errors=True)


def workspace():
    """A fresh folder, removed when the tests end."""
    folder = tempfile.mkdtemp(prefix="yotsync-console-")
    _folders.append(folder)
    return folder


def device_list(devices):
    """The JSON device list: shop1..shopN on the given ports."""
    return [{"name": name, "address": "127.0.0.1", "port": port} for name, port in devices]


# A small PLU data set as the build takes it: a header row of field numbers.
PLU_CSV = "2,4,6\n" + "".join("%d,Item %d,%d.5\n" % (n, n, n) for n in range(1, 41))
