"""Faults the console survives: a history another program holds locked or
on a full disk at a run's end (the result kept, shown with why, written once
it can be), a damaged history (moved aside, a new one started), a console
killed during an upload (its finished files kept and recorded at the next
start, the rest removed), and two builds of one name at once (one wins
whole, the other is told 409)."""
import glob
import os
import signal
import sqlite3
import subprocess
import tempfile
import threading
import time
import unittest

from console_fixture import (PLU_CSV, SLOW, TOOL, UNDER_WINE, Console, Devices, device_list,
                             workspace)


def wait_for(predicate, timeout, message):
    deadline = time.monotonic() + timeout * SLOW
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.2)
    raise AssertionError(message)


def stored_outcome(folder, run_id):
    db = sqlite3.connect(os.path.join(folder, "history.sqlite3"), timeout=10)
    try:
        row = db.execute("SELECT outcome, (SELECT count(*) FROM outcomes WHERE run_id = ?1)"
                         " FROM runs WHERE id = ?1", (run_id,)).fetchone()
    finally:
        db.close()
    return row


class HistoryFaultTest(unittest.TestCase):
    def start(self, folder):
        silent = Devices(1, ["--silent"])
        self.addCleanup(silent.stop)
        console = Console(folder)
        self.addCleanup(console.stop)
        console.request("PUT", "/api/devices", device_list([("quiet", silent.ports[0])]))
        built = console.request("POST", "/api/files?name=plu.txt&category=PLU", PLU_CSV,
                                "text/csv")
        self.assertEqual(built.status, 201, built.body)
        run_id = console.request("POST", "/api/runs", {
            "command": "download", "category": "PLU", "file": "plu.txt",
            "devices": "all"}).json()["id"]
        wait_for(lambda: console.request("GET", "/api/runs/%d" % run_id).json()["devices"][0]
                 ["state"] != "waiting", 30, "no contact")
        return console, run_id

    def check_kept_then_written(self, console, folder, run_id, words, release):
        console.request("POST", "/api/runs/%d/stop" % run_id)
        document = wait_for(lambda: (lambda d: d if d.get("historyProblem") else None)(
            console.request("GET", "/api/runs/%d" % run_id).json()), 30,
            "the run's end was not told as unrecorded")
        self.assertEqual(document["outcome"], "interrupted")
        self.assertIn(words, document["historyProblem"])
        self.assertEqual(document["devices"][0]["reason"], "interrupted")
        listed = console.request("GET", "/api/runs").json()[0]
        self.assertEqual((listed["id"], listed["outcome"], listed["failed"]),
                         (run_id, "interrupted", 1))
        self.assertIn(words, listed["historyProblem"])
        # The console still answers and still is the same process.
        self.assertEqual(console.request("GET", "/api/devices").status, 200)
        self.assertIsNone(console.process.poll())
        # A run cannot begin meanwhile, and says why.
        refused = console.request("POST", "/api/runs", {
            "command": "clear", "category": "PLU", "devices": "all"})
        self.assertEqual(refused.status, 503, refused.body)
        self.assertIn("the history cannot be written", refused.json()["error"])
        release()
        wait_for(lambda: stored_outcome(folder, run_id) == ("interrupted", 1), 30,
                 "the result was never written")
        document = console.request("GET", "/api/runs/%d" % run_id).json()
        self.assertNotIn("historyProblem", document)
        self.assertEqual(document["outcome"], "interrupted")

    def test_a_history_locked_at_a_run_end(self):
        folder = workspace()
        console, run_id = self.start(folder)
        holder = sqlite3.connect(os.path.join(folder, "history.sqlite3"), timeout=10,
                                 isolation_level=None)
        holder.execute("BEGIN EXCLUSIVE")
        try:
            self.check_kept_then_written(console, folder, run_id, "locked",
                                         lambda: holder.execute("COMMIT"))
        finally:
            holder.close()

    @unittest.skipIf(UNDER_WINE or os.geteuid() != 0, "mounts a small tmpfs (root, Linux)")
    def test_a_full_disk_at_a_run_end(self):
        mount = tempfile.mkdtemp(prefix="yotsync-console-full-")
        self.addCleanup(os.rmdir, mount)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", mount]).returncode:
            self.skipTest("tmpfs cannot be mounted here")
        self.addCleanup(subprocess.run, ["umount", "-l", mount])
        folder = os.path.join(mount, "shop")
        os.mkdir(folder)
        console, run_id = self.start(folder)
        filler = os.path.join(mount, "filler")
        descriptor = os.open(filler, os.O_WRONLY | os.O_CREAT)
        try:
            while True:
                os.write(descriptor, b"\0" * 4096)
        except OSError:
            pass
        finally:
            os.close(descriptor)
        self.check_kept_then_written(console, folder, run_id, "full",
                                     lambda: os.remove(filler))
        console.stop()

    def test_a_damaged_history_is_moved_aside(self):
        folder = workspace()
        damaged = b"records, not a database\r\n" * 400
        with open(os.path.join(folder, "history.sqlite3"), "wb") as f:
            f.write(damaged)
        console = Console(folder)
        try:
            self.assertEqual(console.request("GET", "/api/runs").json(), [])
            aside = glob.glob(os.path.join(folder, "history.sqlite3.damaged-*"))
            self.assertEqual(len(aside), 1)
            with open(aside[0], "rb") as f:
                self.assertEqual(f.read(), damaged)
            told = wait_for(lambda: (lambda t: t if os.path.basename(aside[0]) in t else None)(
                console.stderr_text().decode("utf-8", "replace")), 10,
                "the move was not told: %r" % console.stderr_text())
            self.assertIn("history.sqlite3", told.replace(os.path.basename(aside[0]), ""))
            self.assertNotIn(os.path.basename(aside[0]),
                             [f["name"] for f in console.request("GET", "/api/files").json()])
        finally:
            console.stop()


class KilledDuringUploadTest(unittest.TestCase):
    @unittest.skipIf(UNDER_WINE, "kill -9 reaches Wine's launcher, not the console")
    def test_finished_uploads_kept_the_rest_removed(self):
        working = Devices(3)
        self.addCleanup(working.stop)
        silent = Devices(2, ["--silent"])
        self.addCleanup(silent.stop)
        folder = workspace()
        console = Console(folder)
        self.addCleanup(console.stop)
        shops = [("shop%d" % i, p) for i, p in enumerate(working.ports)]
        console.request("PUT", "/api/devices", device_list(shops))
        console.request("POST", "/api/files?name=plu.txt&category=PLU", PLU_CSV, "text/csv")
        done = console.request("POST", "/api/runs", {
            "command": "download", "category": "PLU", "file": "plu.txt", "devices": "all"})
        self.assertEqual(console.wait_run(done.json()["id"])["outcome"], "done")
        quiet = [("quiet%d" % i, p) for i, p in enumerate(silent.ports)]
        console.request("PUT", "/api/devices", device_list(shops + quiet))
        run_id = console.request("POST", "/api/runs", {
            "command": "upload", "category": "PLU", "file": "up.txt",
            "devices": "all"}).json()["id"]
        wait_for(lambda: [d.get("ok") for d in console.request(
            "GET", "/api/runs/%d" % run_id).json()["devices"]].count(True) == 3, 30,
            "three uploads did not finish")
        self.assertEqual(len(glob.glob(os.path.join(folder, ".up.*.txt.*.tmp"))), 5)
        console.process.send_signal(signal.SIGKILL)
        console.process.wait()
        console.stop()
        # A build's scratch folder left too.
        os.makedirs(os.path.join(folder, ".console", "build-99"))
        with open(os.path.join(folder, ".console", "build-99", "plu.txt.csv"), "w") as f:
            f.write(PLU_CSV)
        console = Console(folder)
        self.addCleanup(console.stop)
        self.assertEqual(glob.glob(os.path.join(folder, ".*.tmp")), [])
        self.assertEqual(os.listdir(os.path.join(folder, ".console")), [])
        files = {f["name"]: f for f in console.request("GET", "/api/files").json()}
        for name, _ in shops:
            upload = files["up.%s.txt" % name]
            self.assertEqual((upload["kind"], upload["lines"]), ("upload", 40))
        for name, _ in quiet:
            self.assertNotIn("up.%s.txt" % name, files)
        document = console.request("GET", "/api/runs/%d" % run_id).json()
        self.assertEqual(document["outcome"], "interrupted")
        self.assertIn("3 finished upload files kept, 2 unfinished ones removed",
                      document["message"])
        self.assertIn(b"3 finished upload files kept", console.stderr_text())


class ConcurrentBuildTest(unittest.TestCase):
    def test_two_builds_of_one_name(self):
        folder = workspace()
        console = Console(folder)
        self.addCleanup(console.stop)
        rows = 60000
        csvs = ["2,4,6\n" + "".join("%d,%s %d,%d.5\n" % (n, word, n, n)
                                    for n in range(1, rows + 1)) for word in ("Apple", "Pear")]
        # Each build's whole file, as `yotsync build` builds it.
        expected = []
        for i, csv in enumerate(csvs):
            source = os.path.join(folder, "..", os.path.basename(folder) + "-%d.csv" % i)
            with open(source, "w") as f:
                f.write(csv)
            target = source + ".txt"
            subprocess.run(TOOL + ["build", "--category", "PLU", "--csv", source, "-o", target],
                           check=True, capture_output=True)
            with open(target, "rb") as f:
                expected.append(f.read())
            os.remove(source)
            os.remove(target)
        for attempt in range(5):
            statuses = [None, None]

            def build(i):
                statuses[i] = console.request("POST", "/api/files?name=one.txt&category=PLU",
                                              csvs[i], "text/csv").status

            threads = [threading.Thread(target=build, args=(i,)) for i in range(2)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
            with open(os.path.join(folder, "one.txt"), "rb") as f:
                written = f.read()
            self.assertIn(written, expected)
            if sorted(statuses) == [201, 409]:
                self.assertEqual(written, expected[statuses.index(201)])
                break
            self.assertEqual(statuses, [201, 201])
        else:
            self.fail("the two builds never overlapped")


if __name__ == "__main__":
    unittest.main()
