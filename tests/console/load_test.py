"""The console keeps answering while it works and while clients hold it:
idle and slow connections, many event streams, an endless chunked body, and
a run of many simulated devices at parallel 0 while another client asks
every 100 ms. The bound on each answer here is a generous margin over the
one second the console guarantees (bench/console_load_bench.py measures the
slowest answer); each case failed by minutes before."""
import os
import socket
import threading
import time
import unittest

from console_fixture import (PLU_CSV, SLOW, UNDER_WINE, Console, Devices, device_list,
                             workspace)

# What an answer may take here at most: the console's one second, with room
# for a loaded test machine and the sanitizers.
ANSWER_BOUND = 3.0 * SLOW


class HeldConnections:
    """Connections opened and kept: idle ones that send nothing, slow ones
    that stop inside their request's header."""

    def __init__(self, port, idle, slow):
        self.sockets = []
        for i in range(idle + slow):
            s = socket.create_connection(("127.0.0.1", port), timeout=10 * SLOW)
            if i >= idle:
                s.sendall(b"GET /api/devices HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ")
            self.sockets.append(s)

    def close(self):
        for s in self.sockets:
            s.close()


def timed(console, method, path, body=None):
    start = time.monotonic()
    response = console.request(method, path, body, timeout=30 * SLOW)
    return response, time.monotonic() - start


def raw_request(port, text, timeout):
    """The bytes answered to a request written as is, up to the first
    answer's end of headers."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(text)
        answer = b""
        while b"\r\n\r\n" not in answer:
            chunk = s.recv(4096)
            if not chunk:
                break
            answer += chunk
        return answer


class ConsoleLoadTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.silent = Devices(1, ["--silent"])
        cls.addClassCleanup(cls.silent.stop)
        cls.folder = workspace()
        cls.console = Console(cls.folder)
        cls.addClassCleanup(cls.console.stop)
        built = cls.console.request("POST", "/api/files?name=plu.txt&category=PLU", PLU_CSV,
                                    "text/csv")
        assert built.status == 201, built.body

    def test_idle_and_slow_connections_leave_room_for_a_request(self):
        held = HeldConnections(self.console.port, 200, 100)
        self.addCleanup(held.close)
        for path in ["/api/devices", "/api/files", "/"]:
            response, seconds = timed(self.console, "GET", path)
            self.assertEqual(response.status, 200)
            self.assertLess(seconds, ANSWER_BOUND, path)

    def test_sixty_event_streams_and_a_request(self):
        put = self.console.request("PUT", "/api/devices",
                                   device_list([("quiet", self.silent.ports[0])]))
        self.assertEqual(put.status, 200)
        run_id = self.console.request("POST", "/api/runs", {
            "command": "download", "category": "PLU", "file": "plu.txt",
            "devices": "all"}).json()["id"]
        streams = []
        try:
            for _ in range(60):
                s = socket.create_connection(("127.0.0.1", self.console.port),
                                             timeout=10 * SLOW)
                s.sendall(b"GET /api/runs/%d/events HTTP/1.1\r\nHost: %s\r\n\r\n"
                          % (run_id, self.console.authority.encode()))
                streams.append(s)
            # Every stream has its first event: each is being served.
            for s in streams:
                received = b""
                while b"event: progress" not in received:
                    chunk = s.recv(65536)
                    self.assertTrue(chunk, "an event stream was closed")
                    received += chunk
                self.assertIn(b"retry: ", received)
                self.assertIn(b"id: ", received)
            response, seconds = timed(self.console, "GET", "/api/runs/%d" % run_id)
            self.assertEqual(response.json()["outcome"], "running")
            self.assertLess(seconds, ANSWER_BOUND)
            # The stop call as `curl -X POST` sends it: no body, no length.
            answer = raw_request(self.console.port,
                                 b"POST /api/runs/%d/stop HTTP/1.1\r\nHost: %s\r\n\r\n"
                                 % (run_id, self.console.authority.encode()), 10 * SLOW)
            self.assertTrue(answer.startswith(b"HTTP/1.1 202"), answer)
            self.assertEqual(self.console.wait_run(run_id)["outcome"], "interrupted")
        finally:
            for s in streams:
                s.close()

    def test_a_chunked_body_is_capped_as_a_sized_one(self):
        def rss():
            if UNDER_WINE:
                return 0
            with open("/proc/%d/status" % self.console.process.pid) as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        return int(line.split()[1]) * 1024
            return 0

        before = rss()
        chunk = b"1,Item,1.5\n" * 9000
        with socket.create_connection(("127.0.0.1", self.console.port),
                                      timeout=30 * SLOW) as s:
            s.sendall(b"POST /api/files?name=big.txt&category=PLU HTTP/1.1\r\nHost: %s\r\n"
                      b"Content-Type: text/csv\r\nTransfer-Encoding: chunked\r\n\r\n"
                      % self.console.authority.encode())
            sent = 0
            try:
                while sent < 20 * 1024 * 1024:
                    s.sendall(b"%x\r\n%s\r\n" % (len(chunk), chunk))
                    sent += len(chunk)
                s.sendall(b"0\r\n\r\n")
            except OSError:
                pass  # the console stopped reading: the answer is waiting
            answer = b""
            try:
                while b"\r\n\r\n" not in answer:
                    data = s.recv(4096)
                    if not data:
                        break
                    answer += data
            except OSError:
                pass
        self.assertTrue(answer.startswith(b"HTTP/1.1 413"), answer[:200])
        self.assertFalse(os.path.exists(os.path.join(self.folder, "big.txt")))
        if before:
            self.assertLess(rss() - before, 40 * 1024 * 1024)
        self.assertEqual(self.console.request("GET", "/api/devices").status, 200)


class ConsoleBigRunTest(unittest.TestCase):
    def test_answers_during_a_run_of_a_thousand_devices_at_parallel_zero(self):
        count = 100 if UNDER_WINE else 1000
        # In runs of 100 consecutive ports: other programs of a busy machine
        # listening here and there leave few free runs of 1,000.
        ports = []
        for _ in range(count // 100):
            farm = Devices(100)
            self.addCleanup(farm.stop)
            ports += farm.ports
        folder = workspace()
        console = Console(folder)
        self.addCleanup(console.stop)
        put = console.request("PUT", "/api/devices", {"hosts": "".join(
            "127.0.0.1:%d d%04d\n" % (port, i) for i, port in enumerate(ports))})
        self.assertEqual(put.status, 200, put.body)
        csv = "2,4,6\n" + "".join("%d,Item %d,%d.5\n" % (n, n, n) for n in range(1, 201))
        self.assertEqual(console.request("POST", "/api/files?name=plu.txt&category=PLU", csv,
                                         "text/csv").status, 201)
        run_id = console.request("POST", "/api/runs", {
            "command": "download", "category": "PLU", "file": "plu.txt", "devices": "all",
            "parallel": 0}).json()["id"]
        # A page following the run, as a second client does.
        follower = threading.Thread(target=console.events, args=(run_id,), daemon=True)
        follower.start()
        answers = []
        outcome = "running"
        while outcome == "running":
            for path in ["/api/runs/%d" % run_id, "/api/files", "/api/runs?limit=5"]:
                response, seconds = timed(console, "GET", path)
                self.assertEqual(response.status, 200)
                answers.append((seconds, path))
            outcome = console.request("GET", "/api/runs/%d" % run_id).json()["outcome"]
            time.sleep(0.1)
        follower.join(60 * SLOW)
        self.assertEqual(outcome, "done")
        self.assertGreater(len(answers), 3)
        slowest = max(answers)
        self.assertLess(slowest[0], ANSWER_BOUND, slowest)


if __name__ == "__main__":
    unittest.main()
