#!/usr/bin/python3
"""How long the console takes to answer while it works: a download to many
simulated devices at parallel 0 started through the console, with idle and
slow connections held open, an event stream following the run, and a second
client asking for the run, the file list and the history every 100 ms. It
prints every answer's time in order of slowness (the slowest, the 99th
percentile, the median), the run's wall time beside the command line's for
the same download, and how long the history takes to list its newest 50
runs with many runs stored.

    /usr/bin/python3 bench/console_load_bench.py TOOL [DEVICES] [ROUNDS] [HELD] [STORED]
      TOOL     build/linux/yotsync (a Release build for figures)
      DEVICES  simulated devices (default 1000)
      ROUNDS   runs through the console (default 3)
      HELD     idle connections and half as many slow ones (default 200)
      STORED   runs of 100 devices put into the history for the listing (default 10000)
Linux only."""
import http.client
import json
import os
import re
import resource
import shutil
import signal
import socket
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import threading
import time


def lines_of(process, pattern, count, timeout=60):
    found = []

    def read():
        for raw in process.stdout:
            match = re.search(pattern, raw.decode("utf-8", "replace"))
            if match:
                found.append(match)
                if len(found) == count:
                    break
        for _ in process.stdout:
            pass

    threading.Thread(target=read, daemon=True).start()
    deadline = time.monotonic() + timeout
    while len(found) < count and time.monotonic() < deadline:
        time.sleep(0.05)
    if len(found) < count:
        raise SystemExit("no %r from %s" % (pattern, process.args))
    return found


def request(port, method, path, body=None):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
    headers = {"Content-Type": "application/json"} if body is not None else {}
    start = time.monotonic()
    connection.request(method, path, body=body, headers=headers)
    response = connection.getresponse()
    data = response.read()
    seconds = time.monotonic() - start
    connection.close()
    return response.status, data, seconds


def serve(tool, folder):
    console = subprocess.Popen([tool, "serve", "--listen", "127.0.0.1:0", "--workspace", folder],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               stdin=subprocess.DEVNULL)
    url = lines_of(console, r"console: (\S+)", 1)[0].group(1)
    return console, int(re.match(r"http://[^/]+:(\d+)/", url).group(1))


def stop(process):
    process.send_signal(signal.SIGINT)
    process.wait(60)


def history_listing(tool, work, stored):
    """The newest 50 runs listed from a history of `stored` runs of 100
    devices each: the median of 20 requests."""
    folder = os.path.join(work, "history")
    os.makedirs(folder)
    console, port = serve(tool, folder)
    stop(console)  # the schema made by the console itself
    db = sqlite3.connect(os.path.join(folder, "history.sqlite3"))
    db.execute("BEGIN")
    for run in range(1, stored + 1):
        db.execute("INSERT INTO runs (id, command, category, file, started, ended, outcome,"
                   " request, document, message, warnings) VALUES (?, 'download', 'PLU',"
                   " 'prices.txt', '2027-01-01T08:00:00.000Z', '2027-01-01T08:00:02.000Z',"
                   " 'failed', '{}', NULL, '', '')", (run,))
        db.executemany("INSERT INTO outcomes (run_id, device, address, ok, reason, count, total,"
                       " attempts) VALUES (?, ?, '127.0.0.1:4001', ?, ?, 200, 200, 1)",
                       [(run, "d%04d" % d, int(d % 10 != 0), "" if d % 10 else "refused")
                        for d in range(100)])
    db.commit()
    db.close()
    console, port = serve(tool, folder)
    try:
        times = []
        for _ in range(20):
            status, data, seconds = request(port, "GET", "/api/runs?limit=50")
            if status != 200 or len(json.loads(data)) != 50:
                raise SystemExit("the history listing failed: %d" % status)
            times.append(seconds)
        status, data, seconds = request(port, "GET", "/api/runs?limit=50&device=d0007")
        return statistics.median(times), len(data), seconds
    finally:
        stop(console)


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    tool = os.path.abspath(sys.argv[1])
    devices = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    held = int(sys.argv[4]) if len(sys.argv) > 4 else 200
    stored = int(sys.argv[5]) if len(sys.argv) > 5 else 10000
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    work = tempfile.mkdtemp(prefix="console-load-bench-")
    farm = subprocess.Popen([tool, "device", "--count", str(devices)], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    ports = [int(m.group(1)) for m in lines_of(farm, r"listening on 127\.0\.0\.1:(\d+)", devices)]
    hosts = "".join("127.0.0.1:%d d%04d\n" % (p, i) for i, p in enumerate(ports))
    folder = os.path.join(work, "console")
    os.makedirs(folder)
    for name in [os.path.join(folder, "devices.txt"), os.path.join(work, "hosts.txt")]:
        with open(name, "w") as f:
            f.write(hosts)
    csv = os.path.join(work, "items.csv")
    with open(csv, "w") as f:
        f.write("2,4,6\n" + "".join("%d,Item %d,%d.5\n" % (n, n, n) for n in range(1, 201)))
    data = os.path.join(folder, "prices.txt")
    subprocess.run([tool, "build", "--category", "PLU", "--csv", csv, "-o", data], check=True)
    console, port = serve(tool, folder)
    sockets = []
    answers = []
    command_line, through_console = [], []
    try:
        for i in range(held + held // 2):
            s = socket.create_connection(("127.0.0.1", port))
            if i >= held:
                s.sendall(b"GET /api/devices HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ")
            sockets.append(s)
        for _ in range(rounds):
            start = time.monotonic()
            subprocess.run([tool, "download", "--category", "PLU", "--hosts",
                            os.path.join(work, "hosts.txt"), "--quiet", data],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
            command_line.append(time.monotonic() - start)
            start = time.monotonic()
            status, body, seconds = request(port, "POST", "/api/runs", json.dumps({
                "command": "download", "category": "PLU", "file": "prices.txt",
                "devices": "all", "parallel": 0}))
            answers.append((seconds, "POST /api/runs"))
            run_id = json.loads(body)["id"]
            follower = threading.Thread(
                target=request, args=(port, "GET", "/api/runs/%d/events" % run_id), daemon=True)
            follower.start()
            outcome = "running"
            while outcome == "running":
                for path in ["/api/runs/%d" % run_id, "/api/files", "/api/runs?limit=5"]:
                    status, body, seconds = request(port, "GET", path)
                    answers.append((seconds, path))
                    if path == "/api/runs/%d" % run_id:
                        outcome = json.loads(body)["outcome"]
                time.sleep(0.1)
            follower.join(120)
            through_console.append(time.monotonic() - start)
            if outcome != "done":
                raise SystemExit("the console's download ended " + outcome)
    finally:
        for s in sockets:
            s.close()
        stop(console)
        stop(farm)
    times = sorted(seconds for seconds, _ in answers)
    slowest = max(answers)
    print("%d devices at parallel 0, %d idle and %d slow connections held, %d rounds"
          % (devices, held, held // 2, rounds))
    print("answers: %d, slowest %.3f s (%s), 99th percentile %.3f s, median %.3f s"
          % (len(times), slowest[0], slowest[1], times[int(len(times) * 0.99) - 1],
             statistics.median(times)))
    cli = statistics.median(command_line)
    web = statistics.median(through_console)
    print("run wall time, medians: command line %.3f s, console %.3f s (%.2fx; the console's "
          "includes the client's polling)" % (cli, web, web / cli))
    if stored:
        listing, size, by_device = history_listing(tool, work, stored)
        print("history of %d runs of 100 devices: newest 50 listed in %.1f ms (median, %d bytes);"
              " by one device %.1f ms" % (stored, listing * 1000, size, by_device * 1000))
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
