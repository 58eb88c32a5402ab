"""The console's REST API through a real HTTP client, against simulated
devices on ephemeral 127.0.0.1 ports: the device list, a CSV built and one
refused, a download to five devices with one failing (its event stream and
its result document), an upload and its records, a stop, the history after
a restart and a history database of the first schema migrated."""
import os
import sqlite3
import time
import unittest
import urllib.parse

from console_fixture import (PLU_CSV, SLOW, UNDER_WINE, Console, Devices, device_list,
                             workspace)


class ConsoleRestTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Each process is stopped at the end, also when a later one fails to start.
        cls.devices = Devices(4)
        cls.addClassCleanup(cls.devices.stop)
        # The fifth device resets every connection after two data lines.
        cls.failing = Devices(1, ["--reset-after", "2"])
        cls.addClassCleanup(cls.failing.stop)
        # A device that takes the command and then says nothing: a run on it
        # only ends when stopped.
        cls.silent = Devices(1, ["--silent"])
        cls.addClassCleanup(cls.silent.stop)
        cls.folder = workspace()
        cls.console = Console(cls.folder)
        cls.addClassCleanup(cls.console.stop)

    def shops(self):
        named = [("shop%d" % (i + 1), port) for i, port in enumerate(self.devices.ports)]
        return device_list(named + [("shop5", self.failing.ports[0])])

    def put_shops(self):
        response = self.console.request("PUT", "/api/devices", self.shops())
        self.assertEqual(response.status, 200, response.body)

    def build_plu(self, name="plu.txt"):
        response = self.console.request("POST", "/api/files?name=%s&category=PLU" % name,
                                        PLU_CSV, "text/csv")
        self.assertEqual(response.status, 201, response.body)

    def test_devices_as_json_and_as_hosts_text(self):
        self.put_shops()
        listed = self.console.request("GET", "/api/devices").json()
        self.assertEqual([d["name"] for d in listed], ["shop1", "shop2", "shop3", "shop4", "shop5"])
        self.assertEqual(listed[0]["port"], self.devices.ports[0])
        # The --hosts rules, each refusal with its line; nothing replaced.
        text = "127.0.0.1:4001 a\n\n[::1:4001 b\n127.0.0.1:4002 c d\n127.0.0.1:4001 e\n"
        refused = self.console.request("PUT", "/api/devices", {"hosts": text})
        self.assertEqual(refused.status, 422)
        errors = refused.json()["errors"]
        self.assertEqual([e["line"] for e in errors], [3, 4])
        for error in errors:
            self.assertTrue(error["message"].startswith("devices.txt:%d: " % error["line"]))
        twice = self.console.request("PUT", "/api/devices",
                                     {"hosts": "127.0.0.1:4001 a\nlocalhost:4001 b\n"})
        self.assertEqual(twice.status, 422)
        self.assertIn("named twice", twice.json()["errors"][0]["message"])
        self.assertEqual(len(self.console.request("GET", "/api/devices").json()), 5)

    def test_csv_built_and_refused_row_by_row(self):
        self.build_plu()
        files = {f["name"]: f for f in self.console.request("GET", "/api/files").json()}
        self.assertEqual(files["plu.txt"]["category"], "PLU")
        self.assertEqual(files["plu.txt"]["lines"], 40)
        self.assertEqual(files["plu.txt"]["check"], {"lines": 40, "refused": False, "issues": []})
        # A data file cut short after it was built: the list tells the check's refusal.
        self.build_plu("cut.txt")
        path = os.path.join(self.folder, "cut.txt")
        with open(path, "rb") as f:
            data = f.read()
        with open(path, "wb") as f:
            f.write(data[:-2])
        files = {f["name"]: f for f in self.console.request("GET", "/api/files").json()}
        self.assertTrue(files["cut.txt"]["check"]["refused"])
        self.assertEqual([i["line"] for i in files["cut.txt"]["check"]["issues"]], [40])
        # A line the check quotes is shown in the shop's script, not as U+FFFD.
        with open(path, "wb") as f:
            f.write(data[:-2] + b"\r\n\xc6\xbb\xb9\xfb note\r\n")
        files = {f["name"]: f for f in self.console.request("GET", "/api/files").json()}
        self.assertIn({"line": 41, "message": "line not sent: no record line: '苹果 note'"},
                      [{k: i[k] for k in ("line", "message")}
                       for i in files["cut.txt"]["check"]["issues"]])
        refused = self.console.request("POST", "/api/files?name=bad.txt&category=PLU",
                                       "2,4,6\n1,ok,1.5\nx,bad key,1\n3,ok,not a price\n",
                                       "text/csv")
        self.assertEqual(refused.status, 422)
        rows = [e["row"] for e in refused.json()["errors"] if e["row"]]
        self.assertEqual(sorted(set(rows)), [3, 4])
        self.assertFalse(os.path.exists(os.path.join(self.folder, "bad.txt")))
        # The messages name the operator's own file when the page gives it
        # (the Win32 tool takes names in the system's code page: ASCII there).
        source = "prices.csv" if UNDER_WINE else "价格.csv"
        named = self.console.request(
            "POST", "/api/files?name=bad.txt&category=PLU&source=" + urllib.parse.quote(source),
            "2,4,6\n1,ok,1.5\nx,bad key,1\n", "text/csv")
        self.assertEqual(named.status, 422)
        self.assertTrue(named.json()["errors"][0]["message"].startswith(source + ":3: "),
                        named.json())
        for source in ["../x.csv", ".hidden.csv", "a/b.csv"]:
            other = self.console.request(
                "POST", "/api/files?name=bad.txt&category=PLU&source=" + source,
                "2,4,6\nx,bad key,1\n", "text/csv")
            self.assertTrue(other.json()["errors"][0]["message"].startswith("bad.txt.csv:2: "))
        unknown = self.console.request("POST", "/api/files?name=x.txt&category=XYZ", "2\n1\n",
                                       "text/csv")
        self.assertEqual(unknown.status, 400)

    def test_download_to_five_with_one_failing(self):
        self.put_shops()
        self.build_plu()
        started = self.console.request("POST", "/api/runs", {
            "command": "download", "category": "PLU", "file": "plu.txt", "devices": "all",
            "parallel": 3})
        self.assertEqual(started.status, 202, started.body)
        run_id = started.json()["id"]
        response, events = self.console.events(run_id)
        self.assertEqual(response.headers["Content-Type"], "text/event-stream")
        self.assertEqual(events[-1], ("end", {"outcome": "failed"}))
        final = {}
        for name, data in events:
            if name == "progress":
                for change in data["changed"]:
                    final[change["device"]] = change
        self.assertEqual(sorted(final), ["shop1", "shop2", "shop3", "shop4", "shop5"])
        for shop in ["shop1", "shop2", "shop3", "shop4"]:
            self.assertEqual((final[shop]["count"], final[shop]["total"], final[shop]["ok"]),
                             (40, 40, True))
        self.assertFalse(final["shop5"]["ok"])
        self.assertIn("close", final["shop5"]["reason"])

        document = self.console.request("GET", "/api/runs/%d" % run_id).json()
        self.assertEqual((document["command"], document["category"], document["outcome"]),
                         ("download", "PLU", "failed"))
        self.assertEqual((document["ok"], document["failed"], document["exitCode"]), (4, 1, 1))
        by_name = {d["name"]: d for d in document["devices"]}
        self.assertEqual(by_name["shop5"]["result"], "failed")
        self.assertTrue(by_name["shop5"]["reason"])
        self.assertEqual(by_name["shop1"]["result"], "ok")

        history = self.console.request("GET", "/api/runs?device=shop5&limit=1").json()
        self.assertEqual(history[0]["id"], run_id)
        # The list carries the counts; the devices come with the run itself.
        self.assertEqual((history[0]["deviceCount"], history[0]["ok"], history[0]["failed"]),
                         (5, 4, 1))
        self.assertNotIn("devices", history[0])
        self.assertEqual([d["result"] for d in document["devices"]], ["ok"] * 4 + ["failed"])

    def test_run_settings_keep_the_command_lines_ranges(self):
        # The library's fleet decides the ranges for every host: what the
        # command line refuses, the console refuses with the same words,
        # before any device is contacted.
        self.put_shops()
        for settings, says in [({"retries": 101}, "retries: 0 to 100"),
                               ({"retry_delay": -5}, "retry_delay: 0 to 3600"),
                               ({"retry_delay": 1e9}, "retry_delay: 0 to 3600")]:
            body = {"command": "clear", "category": "PLU", "devices": "all"}
            body.update(settings)
            refused = self.console.request("POST", "/api/runs", body)
            self.assertEqual(refused.status, 400, refused.body)
            self.assertIn(says, refused.body.decode("utf-8"))
        accepted = self.console.request("POST", "/api/runs", {
            "command": "clear", "category": "PLU", "devices": ["shop1"], "retries": 100,
            "retry_delay": 0})
        self.assertEqual(accepted.status, 202, accepted.body)
        run_id = accepted.json()["id"]
        _, events = self.console.events(run_id)
        self.assertEqual(events[-1], ("end", {"outcome": "done"}))

    def test_data_file_warnings_stay_with_the_run(self):
        # A data file with a line of another category and one with markup
        # and a control byte: the check leaves both out and tells why; the
        # run keeps what it told (live, in its document and in the history),
        # and the console's own terminal shows none of it.
        self.put_shops()
        self.build_plu()
        with open(os.path.join(self.folder, "plu.txt"), "rb") as f:
            data = f.read()
        with open(os.path.join(self.folder, "mixed.txt"), "wb") as f:
            f.write(data + b"TMT\t1\t\r\n<b>\x1b[2J</b>\r\n")
        run_id = self.console.request("POST", "/api/runs", {
            "command": "download", "category": "PLU", "file": "mixed.txt",
            "devices": ["shop1"]}).json()["id"]
        document = self.console.wait_run(run_id)
        expected = ["mixed.txt:41: TMT line not sent: not of category PLU",
                    "mixed.txt:42: line not sent: no record line: '<b>\\x1B[2J</b>'",
                    "mixed.txt: 2 lines not sent"]
        self.assertEqual(document["outcome"], "done")
        self.assertEqual(document["devices"][0]["count"], 40)
        self.assertEqual(document["warnings"], expected)
        history = self.console.request("GET", "/api/runs?device=shop1&limit=1").json()
        self.assertEqual((history[0]["id"], history[0]["warnings"]), (run_id, expected))
        # A run whose file the check had nothing to say of keeps none.
        clean = self.console.request("POST", "/api/runs", {
            "command": "download", "category": "PLU", "file": "plu.txt",
            "devices": ["shop1"]}).json()["id"]
        self.assertEqual(self.console.wait_run(clean)["warnings"], [])
        self.assertNotIn(b"not sent", self.console.stderr_text())

    def test_upload_and_its_records(self):
        self.put_shops()
        self.build_plu()
        run_id = self.console.request("POST", "/api/runs", {
            "command": "download", "category": "PLU", "file": "plu.txt",
            "devices": ["shop1"]}).json()["id"]
        self.assertEqual(self.console.wait_run(run_id)["outcome"], "done")
        run_id = self.console.request("POST", "/api/runs", {
            "command": "upload", "category": "PLU", "file": "up.txt",
            "devices": ["shop1"]}).json()["id"]
        self.assertEqual(self.console.wait_run(run_id)["outcome"], "done")
        files = {f["name"]: f for f in self.console.request("GET", "/api/files").json()}
        self.assertEqual((files["up.txt"]["kind"], files["up.txt"]["category"]), ("upload", "PLU"))
        page = self.console.request("GET", "/api/files/up.txt/records?offset=5&limit=10").json()
        self.assertEqual((page["total"], page["offset"], len(page["records"])), (40, 5, 10))
        first = page["records"][0]
        self.assertEqual(first["fields"][0], "PLU")
        self.assertIn("Item 6", first["fields"])
        # The price as parse converts it: 6.5, not the protocol's 65,1.
        self.assertIn("6.5", first["fields"])

    def test_stop_ends_the_run_interrupted(self):
        response = self.console.request("PUT", "/api/devices", device_list(
            [("quiet", self.silent.ports[0])]))
        self.assertEqual(response.status, 200)
        self.build_plu()
        # Stopped while the device is silent, and stopped at once after the
        # start (before the command has taken over Ctrl-C): both interrupted.
        for wait_for_contact in (True, False):
            run_id = self.console.request("POST", "/api/runs", {
                "command": "download", "category": "PLU", "file": "plu.txt",
                "devices": "all"}).json()["id"]
            if wait_for_contact:
                self.wait_for_progress(run_id)
                busy = self.console.request("POST", "/api/runs", {
                    "command": "clear", "category": "PLU", "devices": "all"})
                self.assertEqual(busy.status, 409)
            stopped = self.console.request("POST", "/api/runs/%d/stop" % run_id)
            self.assertEqual(stopped.status, 202)
            document = self.console.wait_run(run_id)
            self.assertEqual(document["outcome"], "interrupted")
            self.assertTrue(document["interrupted"])
            self.assertEqual(document["devices"][0]["reason"], "interrupted")
            self.assertEqual(document["devices"][0]["result"], "failed")
        again = self.console.request("POST", "/api/runs/%d/stop" % run_id)
        self.assertEqual(again.status, 409)
        self.assertEqual(self.console.request("POST", "/api/runs/999999/stop").status, 404)

    def wait_for_progress(self, run_id):
        deadline = time.monotonic() + 30 * SLOW
        while time.monotonic() < deadline:
            live = self.console.request("GET", "/api/runs/%d" % run_id).json()
            if any(d.get("state") != "waiting" for d in live["devices"]):
                return
            time.sleep(0.1)
        self.fail("run %d shows no progress" % run_id)

    def test_run_values_checked_by_the_command_line_limits(self):
        self.put_shops()
        self.build_plu()
        base = {"command": "download", "category": "PLU", "file": "plu.txt", "devices": "all"}
        cases = [("retries", 101), ("retries", -1), ("retries", 1.5), ("retries", "2"),
                 ("retry_delay", -5), ("retry_delay", 1e308), ("retry_delay", 3600.5),
                 ("retry_delay", "1"), ("parallel", -1), ("parallel", 100001),
                 ("command", 5), ("file", ["plu.txt"])]
        runs = len(self.console.request("GET", "/api/runs?limit=1000").json())
        for field, value in cases:
            with self.subTest(field=field, value=value):
                response = self.console.request("POST", "/api/runs", dict(base, **{field: value}))
                self.assertEqual(response.status, 400, response.body)
                self.assertTrue(response.json()["error"].startswith(field + ":"),
                                response.json()["error"])
        self.assertEqual(len(self.console.request("GET", "/api/runs?limit=1000").json()), runs)
        # The limits themselves are taken.
        run_id = self.console.request("POST", "/api/runs", dict(
            base, devices=["shop1"], retries=100, retry_delay=0, parallel=100000)).json()["id"]
        self.assertEqual(self.console.wait_run(run_id)["outcome"], "done")

    def test_the_shops_names_of_the_fields(self):
        self.addCleanup(self.console.request, "PUT", "/api/fields",
                        {"category": "PLU", "fields": {}})
        saved = self.console.request("PUT", "/api/fields", {
            "category": "plu", "fields": "Item=2, Name=4, Price=6"})
        self.assertEqual(saved.status, 200, saved.body)
        expected = {"PLU": {"Item": 2, "Name": 4, "Price": 6}}
        self.assertEqual(self.console.request("GET", "/api/fields").json(), expected)
        for label, fields in [("a name twice", "Item=2, item=4"), ("a number twice", "A=2, B=2"),
                              ("a number as a name", "2=3"), ("field 0", "Item=0"),
                              ("beyond the last", "Item=201"), ("no number", "Item"),
                              ("a quote", 'It"em=2'), ("a text number", {"Item": "2"}),
                              ("not a map", ["Item", 2])]:
            with self.subTest(label):
                refused = self.console.request("PUT", "/api/fields",
                                               {"category": "PLU", "fields": fields})
                self.assertEqual(refused.status, 400, refused.body)
        self.assertEqual(self.console.request("GET", "/api/fields").json(), expected)
        # A header row of names (any letter case, quoted or not, with numbers
        # beside) builds the file the numbers build, in every encoding.
        rows = "".join("%d,Item %d,%d.5\n" % (n, n, n) for n in range(1, 11))
        self.assertEqual(self.console.request(
            "POST", "/api/files?name=by-number.txt&category=PLU", "2,4,6\n" + rows,
            "text/csv").status, 201)
        with open(os.path.join(self.folder, "by-number.txt"), "rb") as f:
            by_number = f.read()
        tabbed = rows.replace(",", "\t")
        for label, body in [
                ("UTF-8", ("item,\"Name\",6\r\n" + rows).encode("utf-8")),
                ("UTF-8 with a mark", ("\ufeffItem,4,PRICE\n" + rows).encode("utf-8")),
                ("GBK", ("Item,Name,Price\n" + rows).encode("gbk")),
                ("UTF-16", ("Item\tName\tPrice\r\n" + tabbed).encode("utf-16"))]:
            with self.subTest(label):
                built = self.console.request(
                    "POST", "/api/files?name=by-name.txt&category=PLU", body, "text/csv")
                self.assertEqual(built.status, 201, built.body)
                with open(os.path.join(self.folder, "by-name.txt"), "rb") as f:
                    self.assertEqual(f.read(), by_number)
        unknown = self.console.request("POST", "/api/files?name=other.txt&category=PLU",
                                       "Item,Colour\n1,red\n", "text/csv")
        self.assertEqual(unknown.status, 422)
        self.assertEqual(unknown.json()["errors"][0]["row"], 1)
        self.assertIn("Colour", unknown.json()["errors"][0]["message"])
        # The names are the console's own: no file of the API.
        self.assertNotIn("fields.json",
                         [f["name"] for f in self.console.request("GET", "/api/files").json()])

    def test_refused_data_file_is_a_recorded_refusal(self):
        self.put_shops()
        with open(os.path.join(self.folder, "empty.txt"), "wb"):
            pass
        run_id = self.console.request("POST", "/api/runs", {
            "command": "download", "category": "PLU", "file": "empty.txt",
            "devices": "all"}).json()["id"]
        document = self.console.wait_run(run_id)
        self.assertEqual(document["outcome"], "refused")
        self.assertIn("empty", document["message"])
        missing = self.console.request("POST", "/api/runs", {
            "command": "download", "category": "PLU", "file": "nothing.txt",
            "devices": "all"})
        self.assertEqual(missing.status, 404)
        unknown = self.console.request("POST", "/api/runs", {
            "command": "download", "category": "PLU", "file": "plu.txt", "devices": ["nobody"]})
        self.assertEqual(unknown.status, 404)


class ConsoleRestartTest(unittest.TestCase):
    def test_history_kept_across_a_restart_and_ctrl_c_records_interrupted(self):
        silent = Devices(1, ["--silent"])
        self.addCleanup(silent.stop)
        devices = Devices(1)
        self.addCleanup(devices.stop)
        folder = workspace()
        console = Console(folder)
        self.addCleanup(console.stop)  # stopping twice is harmless
        console.request("PUT", "/api/devices", device_list([("shop1", devices.ports[0])]))
        console.request("POST", "/api/files?name=plu.txt&category=PLU", PLU_CSV, "text/csv")
        done = console.request("POST", "/api/runs", {
            "command": "download", "category": "PLU", "file": "plu.txt",
            "devices": "all"}).json()["id"]
        console.wait_run(done)
        console.request("PUT", "/api/devices", device_list([("quiet", silent.ports[0])]))
        running = console.request("POST", "/api/runs", {
            "command": "download", "category": "PLU", "file": "plu.txt",
            "devices": "all"}).json()["id"]
        # Ctrl-C while a run goes on: it ends interrupted and is recorded so.
        self.assertEqual(console.stop(), 0)
        console = Console(folder)
        try:
            runs = console.request("GET", "/api/runs").json()
            self.assertEqual([(r["id"], r["outcome"]) for r in runs],
                             [(running, "interrupted"), (done, "done")])
            self.assertEqual((runs[0]["deviceCount"], runs[0]["failed"]), (1, 1))
            interrupted = console.request("GET", "/api/runs/%d" % running).json()
            self.assertEqual(interrupted["devices"][0]["reason"], "interrupted")
            document = console.request("GET", "/api/runs/%d" % done).json()
            self.assertEqual(document["devices"][0]["result"], "ok")
            filtered = console.request("GET", "/api/runs?device=shop1").json()
            self.assertEqual([r["id"] for r in filtered], [done])
        finally:
            console.stop()

    def test_a_database_of_the_first_schema_is_migrated(self):
        folder = workspace()
        db = sqlite3.connect(os.path.join(folder, "history.sqlite3"))
        db.executescript(
            "CREATE TABLE schema_version (version INTEGER NOT NULL);"
            "INSERT INTO schema_version VALUES (1);"
            "CREATE TABLE runs (id INTEGER PRIMARY KEY AUTOINCREMENT, command TEXT NOT NULL,"
            " category TEXT NOT NULL, file TEXT, started TEXT NOT NULL, ended TEXT,"
            " outcome TEXT NOT NULL, document TEXT);"
            "CREATE TABLE outcomes (run_id INTEGER NOT NULL REFERENCES runs(id),"
            " device TEXT NOT NULL, address TEXT NOT NULL, ok INTEGER NOT NULL, reason TEXT);"
            "INSERT INTO runs VALUES (7, 'clear', 'PLU', NULL, '2026-12-01T08:00:00.000Z',"
            " '2026-12-01T08:00:01.000Z', 'failed', NULL);"
            "INSERT INTO outcomes VALUES (7, 'till2', '10.0.0.2:4001', 0, 'close 111: refused');")
        db.commit()
        db.close()
        console = Console(folder)
        try:
            runs = console.request("GET", "/api/runs?device=till2").json()
            self.assertEqual(len(runs), 1)
            self.assertEqual((runs[0]["id"], runs[0]["outcome"]), (7, "failed"))
            self.assertEqual((runs[0]["deviceCount"], runs[0]["failed"]), (1, 1))
            document = console.request("GET", "/api/runs/7").json()
            self.assertEqual(document["devices"][0]["reason"], "close 111: refused")
        finally:
            console.stop()
        db = sqlite3.connect(os.path.join(folder, "history.sqlite3"))
        self.assertEqual(db.execute("SELECT version FROM schema_version").fetchall(), [(4,)])
        self.assertEqual(db.execute("SELECT count(*) FROM runs").fetchone(), (1,))
        db.close()

    def test_a_database_of_the_second_schema_gains_the_warnings(self):
        # The schema before the runs kept their data file's warnings: its
        # runs stay, each with no warnings, and new runs keep theirs.
        folder = workspace()
        db = sqlite3.connect(os.path.join(folder, "history.sqlite3"))
        db.executescript(
            "CREATE TABLE schema_version (version INTEGER NOT NULL);"
            "INSERT INTO schema_version VALUES (2);"
            "CREATE TABLE runs (id INTEGER PRIMARY KEY AUTOINCREMENT, command TEXT NOT NULL,"
            " category TEXT NOT NULL, file TEXT, started TEXT NOT NULL, ended TEXT,"
            " outcome TEXT NOT NULL, document TEXT, request TEXT, message TEXT);"
            "CREATE TABLE outcomes (run_id INTEGER NOT NULL REFERENCES runs(id),"
            " device TEXT NOT NULL, address TEXT NOT NULL, ok INTEGER NOT NULL, reason TEXT,"
            " count INTEGER NOT NULL DEFAULT 0, total INTEGER NOT NULL DEFAULT 0,"
            " attempts INTEGER NOT NULL DEFAULT 0);"
            "CREATE INDEX outcomes_device ON outcomes(device);"
            "CREATE TABLE files (name TEXT PRIMARY KEY, category TEXT NOT NULL,"
            " kind TEXT NOT NULL);"
            "INSERT INTO runs VALUES (9, 'download', 'PLU', 'plu.txt',"
            " '2026-12-20T08:00:00.000Z', '2026-12-20T08:00:02.000Z', 'done', NULL,"
            " '{}', '');"
            "INSERT INTO outcomes VALUES (9, 'till1', '10.0.0.1:4001', 1, '', 40, 40, 1);")
        db.commit()
        db.close()
        console = Console(folder)
        try:
            runs = console.request("GET", "/api/runs").json()
            self.assertEqual([(r["id"], r["outcome"], r["warnings"]) for r in runs],
                             [(9, "done", [])])
            self.assertEqual(console.request("GET", "/api/runs/9").json()["warnings"], [])
        finally:
            console.stop()
        db = sqlite3.connect(os.path.join(folder, "history.sqlite3"))
        self.assertEqual(db.execute("SELECT version FROM schema_version").fetchall(), [(4,)])
        self.assertEqual(db.execute("SELECT id, warnings FROM runs").fetchall(), [(9, None)])
        db.close()


if __name__ == "__main__":
    unittest.main()
