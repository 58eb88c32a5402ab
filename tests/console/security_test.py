"""The console's guards as a table of requests and the answer each gets: the
token, another site's origin, bodies that are not JSON or CSV, names that
leave the workspace (.., absolute, a symbolic link out), an oversized body,
markup in a device name and in a record kept as plain text, and a Host that
is not the console's own."""
import json
import os
import shutil
import tempfile
import unittest

from console_fixture import UNDER_WINE, Console, serve_refused, workspace

TOKEN = "t0k3n-for-the-test"
SECRET = "nothing of the console's\n"
MARKUP = "<script>alert(1)</script>"
# A PLU name holds at most 21 bytes.
RECORD_MARKUP = "<b>bold</b><i>x</i>"


class ConsoleSecurityTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = workspace()
        cls.outside = tempfile.mkdtemp(prefix="yotsync-outside-")
        with open(os.path.join(cls.outside, "secret.txt"), "w") as f:
            f.write(SECRET)
        if not UNDER_WINE:
            os.symlink(os.path.join(cls.outside, "secret.txt"),
                       os.path.join(cls.folder, "link.txt"))
        cls.addClassCleanup(shutil.rmtree, cls.outside, True)
        cls.console = Console(cls.folder, ["--token", TOKEN])
        cls.addClassCleanup(cls.console.stop)
        built = cls.console.request("POST", "/api/files?name=marked.txt&category=PLU",
                                    "2,4\n1,%s\n" % RECORD_MARKUP, "text/csv")
        assert built.status == 201, built.body
        cls.own = "http://" + cls.console.authority

    def test_guards(self):
        devices = [{"name": "a", "address": "127.0.0.1", "port": 4001}]
        # A body announced larger than the cap is answered before it is sent.
        oversized = {"Content-Length": str(9 * 1024 * 1024)}
        cases = [
            # name, method, path, body, content type, extra headers, token, status
            ("no token", "GET", "/api/devices", None, None, {}, False, 401),
            ("a wrong token", "GET", "/api/devices", None, None,
             {"Authorization": "Bearer nope"}, False, 401),
            ("the token", "GET", "/api/devices", None, None, {}, True, 200),
            ("the page needs none", "GET", "/", None, None, {}, False, 200),
            ("another site's page", "PUT", "/api/devices", devices, None,
             {"Origin": "http://evil.example"}, True, 403),
            ("another port of loopback", "POST", "/api/runs", {"command": "clear"}, None,
             {"Origin": "http://127.0.0.1:1"}, True, 403),
            ("the console's own page", "PUT", "/api/devices", devices, None,
             {"Origin": self.own}, True, 200),
            ("a form post", "POST", "/api/runs", "command=clear",
             "application/x-www-form-urlencoded", {}, True, 415),
            ("plain text", "POST", "/api/files?name=p.txt&category=PLU", "2\n1\n", "text/plain",
             {}, True, 415),
            ("a parent name", "POST", "/api/files?name=..&category=PLU", "2\n1\n", "text/csv",
             {}, True, 400),
            ("a path upwards", "POST", "/api/files?name=../up.txt&category=PLU", "2\n1\n",
             "text/csv", {}, True, 400),
            ("an absolute name", "POST", "/api/files?name=/tmp/x.txt&category=PLU", "2\n1\n",
             "text/csv", {}, True, 400),
            ("a Windows path", "POST", "/api/files?name=C:%5Cx.txt&category=PLU", "2\n1\n",
             "text/csv", {}, True, 400),
            # Decoded to a path of several segments: no call of the console.
            ("records upwards", "GET", "/api/files/..%2F..%2Fetc%2Fpasswd/records?category=PLU",
             None, None, {}, True, 404),
            ("the history itself", "GET", "/api/files/history.sqlite3/records?category=PLU",
             None, None, {}, True, 400),
            ("a run on a file upwards", "POST", "/api/runs",
             {"command": "upload", "category": "PLU", "file": "../up.txt", "devices": "all"}, None,
             {}, True, 400),
            ("an oversized body", "POST", "/api/files?name=big.txt&category=PLU", None,
             "text/csv", oversized, True, 413),
        ]
        if not UNDER_WINE:
            cases += [
                ("records through a link out", "GET", "/api/files/link.txt/records?category=PLU",
                 None, None, {}, True, 403),
                ("a build onto a link out", "POST", "/api/files?name=link.txt&category=PLU",
                 "2,4\n1,x\n", "text/csv", {}, True, 403),
            ]
        for name, method, path, body, content_type, headers, token, status in cases:
            with self.subTest(name):
                response = self.console.request(method, path, body, content_type, headers, token)
                self.assertEqual(response.status, status, response.body[:300])
                if status >= 400:
                    self.assertTrue(response.json()["error"])
        # Nothing refused above was written anywhere.
        self.assertEqual(sorted(os.listdir(self.outside)), ["secret.txt"])
        with open(os.path.join(self.outside, "secret.txt")) as f:
            self.assertEqual(f.read(), SECRET)
        names = [f["name"] for f in self.console.request("GET", "/api/files").json()]
        self.assertNotIn("link.txt", names)
        self.assertNotIn("big.txt", names)

    def test_markup_stays_text(self):
        marked = [{"name": MARKUP, "address": "127.0.0.1", "port": 4001}]
        self.assertEqual(self.console.request("PUT", "/api/devices", marked).status, 200)
        listed = self.console.request("GET", "/api/devices")
        self.assertTrue(listed.headers["Content-Type"].startswith("application/json"))
        self.assertEqual(listed.json()[0]["name"], MARKUP)
        records = self.console.request("GET", "/api/files/marked.txt/records?category=PLU").json()
        self.assertEqual(records["records"][0]["fields"][3], RECORD_MARKUP)
        page = self.console.request("GET", "/", token=False)
        policy = page.headers["Content-Security-Policy"]
        self.assertIn("script-src 'self'", policy)
        self.assertIn("default-src 'none'", policy)
        self.assertNotIn("unsafe-inline", policy)
        self.assertEqual(page.headers["X-Content-Type-Options"], "nosniff")
        # The page holds no inline script: the policy would refuse it.
        self.assertNotIn(b"<script>", page.body)


class ConsoleTokenTest(unittest.TestCase):
    """The token from a file or the environment: asked for on every call,
    never printed (the URL comes without it, with where it came from); a
    token that cannot be used is a usage fault before anything listens."""

    def test_token_from_a_file_or_the_environment_is_not_shown(self):
        folder = workspace()
        token_file = os.path.join(folder, "token.txt")
        longest = "L" * 256
        cases = [
            # name, token file content (None: no file), environment, the token
            ("a file with CR LF", TOKEN + " \r\n", {}, TOKEN, "token: from the file "),
            ("the environment, 256 characters", None, {"YOTSYNC_TOKEN": longest}, longest,
             "token: from YOTSYNC_TOKEN "),
            ("a file before the environment", TOKEN + "\nsecond line\n",
             {"YOTSYNC_TOKEN": "the-other-one"}, TOKEN, "token: from the file "),
        ]
        for name, content, env, token, told in cases:
            with self.subTest(name):
                extra = []
                if content is not None:
                    with open(token_file, "w", newline="") as f:
                        f.write(content)
                    extra = ["--token-file", token_file]
                console = Console(folder, extra, env=env, token=token)
                try:
                    banner = "\n".join(console.banner)
                    self.assertNotIn(token, banner)
                    self.assertNotIn("#", console.url)
                    self.assertTrue(any(line.startswith(told) and
                                        line.endswith("(not shown); the page asks for it")
                                        for line in console.banner), banner)
                    self.assertEqual(console.request("GET", "/api/devices", token=False).status,
                                     401)
                    self.assertEqual(console.request("GET", "/api/devices").status, 200)
                    for other in set(env.values()) - {token}:
                        self.assertEqual(console.request(
                            "GET", "/api/devices", token=False,
                            headers={"Authorization": "Bearer " + other}).status, 401)
                finally:
                    self.assertEqual(console.stop(), 0)
                self.assertNotIn(token.encode(), console.stderr_text())

    def test_a_token_that_cannot_be_used_is_a_usage_fault(self):
        folder = workspace()

        def file_of(name, content):
            path = os.path.join(folder, name)
            with open(path, "wb") as f:
                f.write(content)
            return path

        cases = [
            # name, arguments, environment, what stderr says
            ("an empty file", ["--token-file", file_of("empty", b"")], {}, "the token is empty"),
            ("a file of a blank line", ["--token-file", file_of("blank", b" \r\n")], {},
             "the token is empty"),
            ("a missing file", ["--token-file", os.path.join(folder, "none")], {},
             "cannot be read"),
            ("a space inside", ["--token-file", file_of("spaced", b"two words\n")], {},
             "byte 4 of the token is 0x20"),
            ("a byte-order mark", ["--token-file", file_of("bom", b"\xef\xbb\xbfabc\n")], {},
             "byte 1 of the token is 0xEF"),
            ("too long", ["--token-file", file_of("long", b"x" * 257)], {},
             "longer than 256 characters"),
            ("a control byte in the environment", [], {"YOTSYNC_TOKEN": "ab\x1bc"},
             "YOTSYNC_TOKEN: byte 3 of the token is 0x1B"),
            ("an empty --token", ["--token", ""], {}, "--token: the token is empty"),
            ("both options", ["--token", TOKEN, "--token-file", file_of("t", b"t\n")], {},
             "--token excludes --token-file"),
        ]
        for name, extra, env, message in cases:
            with self.subTest(name):
                code, out, err = serve_refused(folder, extra, env)
                self.assertEqual(code, 2, err)
                self.assertIn(message, err)
                self.assertNotIn("console:", out)


class ConsoleHostTest(unittest.TestCase):
    """Without a token, the console answers only requests that name it: a
    page of another site whose name was pointed at 127.0.0.1 names that site
    in its Host header."""

    def test_host_names_the_console(self):
        console = Console(workspace())
        try:
            port = console.port
            cases = [
                ("its address", "127.0.0.1:%d" % port, 200),
                ("localhost", "localhost:%d" % port, 200),
                ("another site", "attacker.example:%d" % port, 403),
                ("another port", "127.0.0.1:%d" % (port + 1 if port < 65535 else 1), 403),
            ]
            for name, host, status in cases:
                for path in ("/api/devices", "/"):
                    with self.subTest(name, path=path):
                        response = console.request("GET", path, headers={"Host": host})
                        self.assertEqual(response.status, status, response.body[:200])
        finally:
            console.stop()


if __name__ == "__main__":
    unittest.main()
