"""Nothing of the console's own is ever a target: its device list, its
history database (and SQLite's files beside it) and its scratch folder,
named by any route, in any letter case, as a device's upload file or
through a link, are refused before any device is contacted, and the files
on disk are checked afterwards. Links inside the workspace are read, never
written through; names in any script are files like any other; a run names
its devices, never "every device" by omission; PUT /api/devices refuses
the JSON entries devices.txt cannot hold as they are."""
import hashlib
import os
import sqlite3
import unittest
import urllib.parse

from console_fixture import (PLU_CSV, UNDER_WINE, Console, Devices, device_list, workspace)


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def quoted(name):
    return urllib.parse.quote(name, safe="")


class OwnFilesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.devices = Devices(2)
        cls.addClassCleanup(cls.devices.stop)
        cls.folder = workspace()
        cls.console = Console(cls.folder)
        cls.addClassCleanup(cls.console.stop)
        cls.put(device_list([("shop1", cls.devices.ports[0]), ("shop2", cls.devices.ports[1])]))
        built = cls.console.request("POST", "/api/files?name=plu.txt&category=PLU", PLU_CSV,
                                    "text/csv")
        assert built.status == 201, built.body
        done = cls.console.request("POST", "/api/runs", {
            "command": "download", "category": "PLU", "file": "plu.txt", "devices": "all"})
        assert cls.console.wait_run(done.json()["id"])["outcome"] == "done"

    @classmethod
    def put(cls, entries):
        response = cls.console.request("PUT", "/api/devices", entries)
        assert response.status == 200, response.body

    def path(self, name):
        return os.path.join(self.folder, name)

    def link(self, name, target, hard=False):
        path = self.path(name)
        if os.path.lexists(path):
            os.remove(path)
        (os.link if hard else os.symlink)(self.path(target) if hard else target, path)
        self.addCleanup(os.remove, path)

    def own_state(self):
        """What must never change: the device list's bytes, the database
        still a database with its runs, the scratch folder's entries."""
        with open(self.path("history.sqlite3"), "rb") as f:
            header = f.read(16)
        db = sqlite3.connect("file:%s?mode=ro" % self.path("history.sqlite3"), uri=True)
        try:
            runs = db.execute("SELECT count(*) FROM runs").fetchone()[0]
        finally:
            db.close()
        return (digest(self.path("devices.txt")), header, runs,
                digest(self.path("plu.txt")))

    def run_count(self):
        return len(self.console.request("GET", "/api/runs?limit=1000").json())

    def test_own_files_are_no_target_by_any_route(self):
        # Wine shows a symbolic link of the Linux side as the file it names:
        # there the second names are hard links (what Windows programs see).
        symbolic = not UNDER_WINE
        self.link("dev.txt", "devices.txt", hard=not symbolic)
        self.link("hist.txt", "history.sqlite3", hard=not symbolic)
        if symbolic:
            self.link("wal.txt", "history.sqlite3-wal")  # dangling until SQLite makes it
            self.link("scratch.txt", ".console")
            self.link("plu-link.txt", "plu.txt")
        self.link("hard.txt", "devices.txt", hard=True)
        self.link("up.shop2.txt", "devices.txt", hard=not symbolic)
        build = "/api/files?name=%s&category=PLU"
        own = ["devices.txt", "DEVICES.TXT", "history.sqlite3", "History.Sqlite3",
               "history.sqlite3-wal", "history.sqlite3-shm", "history.sqlite3-journal"]
        cases = []
        for name in own:
            cases.append(("build " + name, "POST", build % quoted(name), PLU_CSV, 400))
            cases.append(("upload " + name, "POST", "/api/runs", {
                "command": "upload", "category": "PLU", "file": name,
                "devices": ["shop1"]}, 400))
            cases.append(("download " + name, "POST", "/api/runs", {
                "command": "download", "category": "PLU", "file": name,
                "devices": ["shop1"]}, 400))
            cases.append(("records " + name, "GET",
                          "/api/files/%s/records?category=PLU" % quoted(name), None, 400))
        for name in [".console", ".console/x.csv", "../devices.txt", "a/b.txt", "a\\b.txt",
                     "c:x.txt", "bad\nname.txt", "\x1b[2J.txt", "", ".hidden",
                     # Names Windows takes for others: devices.txt itself, a device.
                     "devices.txt.", "devices.txt ", "NUL.txt", "com1", "Con.csv.txt"]:
            cases.append(("build %r" % name, "POST", build % quoted(name), PLU_CSV, 400))
        linked = ["dev.txt", "hist.txt", "hard.txt"] + (
            ["wal.txt", "scratch.txt", "plu-link.txt"] if symbolic else [])
        for name in linked:
            # Written through a link: never, wherever it leads.
            cases.append(("build via " + name, "POST", build % name, PLU_CSV, 403))
            cases.append(("upload via " + name, "POST", "/api/runs", {
                "command": "upload", "category": "PLU", "file": name,
                "devices": ["shop1"]}, 403))
        for name in ["dev.txt", "hist.txt", "hard.txt"] + (["scratch.txt"] if symbolic else []):
            # Read through a link: never one of the console's own files.
            cases.append(("records via " + name, "GET",
                          "/api/files/%s/records?category=PLU" % name, None, 403))
            cases.append(("download via " + name, "POST", "/api/runs", {
                "command": "download", "category": "PLU", "file": name,
                "devices": ["shop1"]}, 403))
        # One device's STEM.NAME.EXT is a link to devices.txt.
        cases.append(("upload with a device's file a link", "POST", "/api/runs", {
            "command": "upload", "category": "PLU", "file": "up.txt", "devices": "all"}, 403))
        before = self.own_state()
        runs = self.run_count()
        for label, method, path, body, status in cases:
            with self.subTest(label):
                response = self.console.request(
                    method, path, body, "text/csv" if isinstance(body, str) else None)
                self.assertEqual(response.status, status, response.body)
                self.assertIn("error", response.json())
                self.assertEqual(self.own_state(), before)
        self.assertEqual(self.run_count(), runs)
        self.assertFalse(os.path.exists(self.path("DEVICES.TXT.csv")))
        listed = {f["name"] for f in self.console.request("GET", "/api/files").json()}
        # A link to the history or the device list is no file of the API; one
        # to a data file is read as that file.
        self.assertEqual(listed & {"dev.txt", "hist.txt", "hard.txt", "scratch.txt"}, set())
        if symbolic:
            self.assertIn("plu-link.txt", listed)
            read = self.console.request("GET", "/api/files/plu-link.txt/records?category=PLU")
            self.assertEqual((read.status, read.json()["total"]), (200, 40))

    def test_device_names_that_make_an_own_file(self):
        # Devices named "sqlite3" and an upload to "history" would write
        # history.sqlite3; "txt" and "devices" would write devices.txt.
        base = [("shop1", self.devices.ports[0])]
        for device, target in [("sqlite3", "history"), ("txt", "devices"),
                               ("SQLITE3-wal", "history"), ("sqlite3-journal", "History")]:
            with self.subTest(device=device, target=target):
                self.put(device_list(base + [(device, self.devices.ports[1])]))
                before = self.own_state()
                runs = self.run_count()
                response = self.console.request("POST", "/api/runs", {
                    "command": "upload", "category": "PLU", "file": target, "devices": "all"})
                self.assertEqual(response.status, 400, response.body)
                self.assertIn("keeps this file itself", response.json()["error"])
                self.assertEqual(self.run_count(), runs)
                self.assertEqual(self.own_state()[1:], before[1:])
        self.put(device_list([("shop1", self.devices.ports[0]),
                              ("shop2", self.devices.ports[1])]))

    def test_no_devices_is_never_every_device(self):
        self.put(device_list([("shop1", self.devices.ports[0]),
                              ("shop2", self.devices.ports[1])]))
        runs = self.run_count()
        for label, devices, status in [("missing", None, 400), ("empty", [], 400),
                                       ("unknown", ["nobody"], 404),
                                       ("one unknown", ["shop1", "nobody"], 404),
                                       ("not names", [1], 400), ("empty text", "", 400)]:
            with self.subTest(label):
                body = {"command": "clear", "category": "PLU"}
                if devices is not None:
                    body["devices"] = devices
                response = self.console.request("POST", "/api/runs", body)
                self.assertEqual(response.status, status, response.body)
        self.assertEqual(self.run_count(), runs)

    def test_json_device_entries_are_refused_not_rewritten(self):
        self.put(device_list([("shop1", self.devices.ports[0])]))
        before = digest(self.path("devices.txt"))
        cases = [
            ("a line end", {"name": "till\n192.168.1.22", "address": "192.168.1.21"}),
            ("a port in the address", {"name": "till1", "address": "192.168.1.21:4001",
                                       "port": 4001}),
            ("brackets", {"name": "till1", "address": "[::1]"}),
            ("a bad address", {"name": "till1", "address": "192.168.1.21 x"}),
        ]
        for label, entry in cases:
            with self.subTest(label):
                response = self.console.request("PUT", "/api/devices", [
                    {"name": "ok", "address": "192.168.1.20", "port": 4001}, entry])
                self.assertEqual(response.status, 422, response.body)
                errors = response.json()["errors"]
                self.assertEqual([e["line"] for e in errors], [2])
                self.assertTrue(errors[0]["message"].startswith("entry 2: "))
                self.assertEqual(digest(self.path("devices.txt")), before)
        self.assertEqual(self.console.request("PUT", "/api/devices", [
            {"name": "till", "address": "192.168.1.21", "port": 4001.5}]).status, 400)
        # An IPv6 address, a name in another script and names with a blank or
        # a comment mark (quoted in the hosts list) are kept as given.
        given = [{"name": "秤-1", "address": "fe80::1", "port": 4002},
                 {"name": "till#1", "address": "192.168.1.21", "port": 4001},
                 {"name": "till 1", "address": "192.168.1.22", "port": 4001}]
        kept = self.console.request("PUT", "/api/devices", given)
        self.assertEqual(kept.status, 200, kept.body)
        self.assertEqual(kept.json(), given)
        self.assertEqual(self.console.request("GET", "/api/devices").json(), given)
        self.put(device_list([("shop1", self.devices.ports[0])]))


class NamesInAnyScriptTest(unittest.TestCase):
    # The Win32 tool writes names in the system's code page, not in UTF-8.
    @unittest.skipIf(UNDER_WINE, "file names in UTF-8: Linux")
    def test_uploads_of_devices_named_in_cjk_are_listed_and_read(self):
        devices = Devices(2)
        self.addCleanup(devices.stop)
        folder = workspace()
        console = Console(folder)
        self.addCleanup(console.stop)
        names = ["秤-1", "Waage-ü"]
        put = console.request("PUT", "/api/devices", device_list(zip(names, devices.ports)))
        self.assertEqual(put.status, 200, put.body)
        self.assertEqual(console.request("POST", "/api/files?name=plu.txt&category=PLU",
                                         PLU_CSV, "text/csv").status, 201)
        for command, file in [("download", "plu.txt"), ("upload", "up.txt")]:
            run_id = console.request("POST", "/api/runs", {
                "command": command, "category": "PLU", "file": file,
                "devices": "all"}).json()["id"]
            self.assertEqual(console.wait_run(run_id)["outcome"], "done")
        files = {f["name"]: f for f in console.request("GET", "/api/files").json()}
        for name in names:
            upload = "up.%s.txt" % name
            self.assertTrue(os.path.isfile(os.path.join(folder, upload)))
            self.assertEqual((files[upload]["kind"], files[upload]["lines"]), ("upload", 40))
            page = console.request("GET", "/api/files/%s/records?limit=3" % quoted(upload))
            self.assertEqual(page.status, 200, page.body)
            self.assertEqual((page.json()["name"], page.json()["total"]), (upload, 40))
        # A data file named in another script is built and read back too.
        built = console.request("POST", "/api/files?name=%s&category=PLU" % quoted("价格.txt"),
                                PLU_CSV, "text/csv")
        self.assertEqual(built.status, 201, built.body)
        self.assertTrue(os.path.isfile(os.path.join(folder, "价格.txt")))


if __name__ == "__main__":
    unittest.main()
