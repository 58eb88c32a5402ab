"""The console's page in headless Chromium, used as a person uses it: the
devices typed in (one with markup in its name), a CSV chosen and one
refused row by row, a download to five simulated devices with one failing,
every bar at its end, the failure's reason read, the console restarted and
the run found in the history, a file's records read as a table. A screenshot of each step is kept in
CONSOLE_SCREENSHOTS (the build folder)."""
import os
import re
import shutil
import socket
import tempfile
import time
import unittest

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select, WebDriverWait

import subprocess

from console_fixture import PLU_CSV, TOOL, Console, Devices, device_list, workspace

SHOTS = os.environ.get("CONSOLE_SCREENSHOTS", tempfile.mkdtemp(prefix="console-shots-"))
MARKUP = "<script>alert(1)</script>"


def browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--window-size=1400,1800", "--user-data-dir=" + profile]:
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


class ConsolePageTest(unittest.TestCase):
    def setUp(self):
        # Each part is stopped at the end, also when a later one fails to start.
        os.makedirs(SHOTS, exist_ok=True)
        self.devices = Devices(4)
        self.addCleanup(self.devices.stop)
        self.failing = Devices(1, ["--reset-after", "2"])
        self.addCleanup(self.failing.stop)
        self.folder = workspace()
        self.console = Console(self.folder)
        # The console is started anew in the test: the one running at the end.
        self.addCleanup(lambda: self.console.process.poll() is None and self.console.stop())
        self.profile = tempfile.mkdtemp(prefix="console-chromium-")
        self.addCleanup(shutil.rmtree, self.profile, True)
        self.driver = browser(self.profile)
        self.addCleanup(self.driver.quit)
        self.wait = WebDriverWait(self.driver, 60)

    def shot(self, name):
        self.driver.save_screenshot(os.path.join(SHOTS, name + ".png"))

    def by_id(self, element_id):
        return self.driver.find_element(By.ID, element_id)

    def rows(self, table_id):
        return self.driver.find_elements(By.CSS_SELECTOR, "#%s tbody tr" % table_id)

    def cells(self, row):
        return [td.text for td in row.find_elements(By.TAG_NAME, "td")]

    def click_first_button(self, table_id):
        try:
            self.rows(table_id)[0].find_element(By.TAG_NAME, "button").click()
            return True
        except (StaleElementReferenceException, IndexError):
            return False

    def test_a_download_as_a_person_runs_it(self):
        d = self.driver
        d.get(self.console.url)
        self.wait.until(lambda _: self.by_id("hosts-text").is_enabled())

        # 1. The devices, typed into the list; a wrong line first.
        hosts = self.by_id("hosts-text")
        hosts.clear()
        hosts.send_keys("127.0.0.1:%d shop1\nnot an address at all\n" % self.devices.ports[0])
        self.by_id("save-devices").click()
        self.wait.until(lambda _: self.by_id("device-errors").text)
        self.assertIn("devices.txt:2:", self.by_id("device-errors").text)
        lines = ["127.0.0.1:%d shop%d" % (port, i + 1) for i, port in enumerate(self.devices.ports)]
        lines.append("127.0.0.1:%d %s" % (self.failing.ports[0], MARKUP))
        hosts.clear()
        hosts.send_keys("\n".join(lines))
        # Keyboard only: Tab to the button, Enter.
        hosts.send_keys(Keys.TAB)
        d.switch_to.active_element.send_keys(Keys.ENTER)
        self.wait.until(lambda _: len(self.rows("device-table")) == 5)
        names = [self.cells(r)[0] for r in self.rows("device-table")]
        # The markup is shown as its characters, and no script ran.
        self.assertEqual(names[4], MARKUP)
        self.assertEqual(d.find_elements(By.CSS_SELECTOR, "#device-table script"), [])
        self.shot("1-devices")

        # 2. A CSV refused row by row, then one built.
        bad = os.path.join(self.folder, "..", "bad-prices.csv")
        with open(bad, "w") as f:
            f.write("2,4,6\n1,fine,1.5\n2,bad,a price\n3,also bad,x\n")
        self.by_id("csv-file").send_keys(os.path.abspath(bad))
        self.by_id("csv-name").clear()
        self.by_id("csv-name").send_keys("bad.txt")
        self.by_id("build-file").click()
        self.wait.until(lambda _: len(d.find_elements(By.CSS_SELECTOR, "#build-errors li")) >= 2)
        refusals = [li.text for li in d.find_elements(By.CSS_SELECTOR, "#build-errors li")]
        # Each names the operator's own file and its row.
        self.assertTrue(any(r.startswith("bad-prices.csv:3: ") for r in refusals), refusals)
        self.assertTrue(any(r.startswith("bad-prices.csv:4: ") for r in refusals), refusals)
        self.shot("2-refused-rows")
        good = os.path.join(self.folder, "..", "prices.csv")
        with open(good, "w") as f:
            f.write(PLU_CSV)
        self.by_id("csv-file").send_keys(os.path.abspath(good))
        self.by_id("csv-name").clear()
        self.by_id("csv-name").send_keys("prices.txt")
        self.by_id("build-file").click()
        self.wait.until(lambda _: any(self.cells(r)[0] == "prices.txt"
                                      for r in self.rows("file-table")))
        self.shot("3-file-built")

        # 3. A download to the five devices; every bar reaches its end.
        Select(self.by_id("run-command")).select_by_value("download")
        self.assertEqual(self.by_id("run-file").get_attribute("value"), "prices.txt")
        self.by_id("start-run").click()
        self.wait.until(lambda _: "1 not finished" in self.by_id("summary").text)
        self.wait.until(lambda _: "not finished" in self.by_id("result-title").text
                        or "failed" in self.by_id("result-title").text)
        self.assertIn("4 finished", self.by_id("summary").text)
        bars = d.find_elements(By.CSS_SELECTOR, "#bars progress")
        self.assertEqual(len(bars), 5)
        # Every bar at its end: the four devices that finished at 40 of 40
        # lines, the failing one where its connection was reset, marked so.
        ends = {b.get_attribute("aria-label"): (b.get_attribute("value"), b.get_attribute("max"))
                for b in bars}
        for shop in ["shop1", "shop2", "shop3", "shop4"]:
            self.assertEqual(ends[shop], ("40", "40"))
        # The one that failed comes first, named with its reason in words.
        first = d.find_element(By.CSS_SELECTOR, "#bars .bar")
        self.assertEqual(first.get_attribute("data-state"), "failed")
        failed = self.by_id("failed-list").text
        self.assertTrue(failed.startswith(MARKUP + ": "), failed)
        self.shot("4-progress")

        # 4. The result: the failure's reason read in the table.
        result = self.rows("result-table")
        self.assertEqual(len(result), 5)
        top = self.cells(result[0])
        self.assertEqual((top[0], top[2]), (MARKUP, "not finished"))
        self.assertTrue(top[5], "no reason shown")
        reason = top[5]
        self.shot("5-result")

        # 5. The console restarted; the run is in the history, with its reason.
        self.console.stop()
        self.console = Console(self.folder, listen="127.0.0.1:%d" % self.console.port)
        d.get(self.console.url)
        self.wait.until(lambda _: len(self.rows("history-table")) >= 1)
        history = self.cells(self.rows("history-table")[0])
        self.assertEqual(history[1:4], ["download", "PLU", "prices.txt"])
        self.assertEqual(history[5], "failed")
        self.assertIn("1 not finished", history[6])
        self.by_id("history-device").send_keys("shop2")
        self.by_id("history-refresh").click()
        self.wait.until(lambda _: len(self.rows("history-table")) == 1)
        # The table is drawn anew by each answer: click once it holds still.
        self.wait.until(lambda _: self.click_first_button("history-table"))
        self.wait.until(lambda _: len(self.rows("result-table")) == 5)
        self.assertEqual(self.cells(self.rows("result-table")[0])[5], reason)
        self.shot("6-history-after-restart")

        # 6. A file's records as a table, read by the library as parse reads them.
        self.wait.until(lambda _: self.click_first_button("file-table"))
        self.wait.until(lambda _: len(self.rows("records-table")) == 40)
        first = self.cells(self.rows("records-table")[0])
        self.assertEqual(first[:2], ["0", "PLU"])
        self.assertIn("Item 1", first)
        self.assertIn("40 records (PLU)", self.by_id("records-info").text)
        self.shot("7-records")
        # No alert was ever raised by the markup.
        self.assertEqual(d.execute_script("return typeof window.__alerted"), "undefined")


class ConsolePageTokenTest(unittest.TestCase):
    """A console whose token came from a file: its URL carries no token, the
    page asks for it (and again for a wrong one); a run's data-file warnings
    are shown with its result, markup in them as its characters."""

    TOKEN = "from-a-file-0123456789"

    def setUp(self):
        os.makedirs(SHOTS, exist_ok=True)
        self.devices = Devices(1)
        self.addCleanup(self.devices.stop)
        self.folder = workspace()
        token_file = os.path.join(self.folder, "..", os.path.basename(self.folder) + ".token")
        with open(token_file, "w") as f:
            f.write(self.TOKEN + "\n")
        self.addCleanup(os.remove, token_file)
        self.console = Console(self.folder, ["--token-file", token_file], token=self.TOKEN)
        self.addCleanup(self.console.stop)
        self.profile = tempfile.mkdtemp(prefix="console-chromium-")
        self.addCleanup(shutil.rmtree, self.profile, True)
        self.driver = browser(self.profile)
        self.addCleanup(self.driver.quit)
        self.wait = WebDriverWait(self.driver, 60)

    def by_id(self, element_id):
        return self.driver.find_element(By.ID, element_id)

    def test_the_page_asks_for_the_token_and_shows_the_warnings(self):
        c = self.console
        c.request("PUT", "/api/devices", device_list([("shop1", self.devices.ports[0])]))
        c.request("POST", "/api/files?name=plu.txt&category=PLU", PLU_CSV, "text/csv")
        with open(os.path.join(self.folder, "plu.txt"), "rb") as f:
            data = f.read()
        with open(os.path.join(self.folder, "mixed.txt"), "wb") as f:
            f.write(data + b"<b>left out</b>\r\n")
        d = self.driver
        self.assertNotIn("#", c.url)
        d.get(c.url)
        self.wait.until(lambda _: self.by_id("token-form").is_displayed())
        self.assertEqual(self.by_id("token-message").text, "this console asks for its token")
        self.assertEqual(d.switch_to.active_element, self.by_id("token-input"))
        self.driver.save_screenshot(os.path.join(SHOTS, "8-token-asked.png"))
        # A wrong token is refused and asked for again; the right one opens the page.
        self.by_id("token-input").send_keys("not-the-token" + Keys.ENTER)
        self.wait.until(lambda _: self.by_id("token-form").is_displayed() and
                        self.by_id("token-message").text == "the console refused this token")
        self.by_id("token-input").send_keys(self.TOKEN + Keys.ENTER)
        self.wait.until(lambda _: len(d.find_elements(By.CSS_SELECTOR,
                                                      "#device-table tbody tr")) == 1)
        self.assertFalse(self.by_id("token-form").is_displayed())
        self.assertEqual(self.by_id("device-errors").text, "")

        # A download of a file with a line the check leaves out.
        Select(self.by_id("run-command")).select_by_value("download")
        self.by_id("run-file").clear()
        self.by_id("run-file").send_keys("mixed.txt")
        self.by_id("start-run").click()
        self.wait.until(lambda _: "done" in self.by_id("result-title").text)
        warnings = [li.text for li in d.find_elements(By.CSS_SELECTOR, "#result-warnings li")]
        self.assertEqual(warnings, ["mixed.txt:41: line not sent: no record line: "
                                    "'<b>left out</b>'", "mixed.txt: 1 line not sent"])
        self.assertEqual(d.find_elements(By.CSS_SELECTOR, "#result-warnings b"), [])
        self.driver.save_screenshot(os.path.join(SHOTS, "9-run-warnings.png"))



class ConsolePageFollowsTest(unittest.TestCase):
    """What the page does beside a person's first run: it follows a run it
    did not start, after a reload too, and sends a chosen file's bytes as
    they are."""

    def setUp(self):
        os.makedirs(SHOTS, exist_ok=True)
        self.folder = workspace()
        self.console = Console(self.folder)
        self.addCleanup(self.console.stop)
        self.profile = tempfile.mkdtemp(prefix="console-chromium-")
        self.addCleanup(shutil.rmtree, self.profile, True)
        self.driver = browser(self.profile)
        self.addCleanup(self.driver.quit)
        self.wait = WebDriverWait(self.driver, 60)

    def by_id(self, element_id):
        return self.driver.find_element(By.ID, element_id)

    def test_a_reload_follows_a_run_going_on_and_stops_it(self):
        silent = Devices(2, ["--silent"])
        self.addCleanup(silent.stop)
        self.console.request("PUT", "/api/devices", device_list(
            [("quiet1", silent.ports[0]), ("quiet2", silent.ports[1])]))
        self.console.request("POST", "/api/files?name=plu.txt&category=PLU", PLU_CSV, "text/csv")
        run_id = self.console.request("POST", "/api/runs", {
            "command": "download", "category": "PLU", "file": "plu.txt",
            "devices": "all"}).json()["id"]
        d = self.driver
        # Opened after the run began (by another client), then reloaded.
        for _ in range(2):
            d.get(self.console.url)
            self.wait.until(lambda _: len(d.find_elements(By.CSS_SELECTOR, "#bars .bar")) == 2)
            self.wait.until(lambda _: self.by_id("stop-run").is_enabled())
            self.assertIn("of run %d" % run_id, self.by_id("run-label").text)
        self.by_id("stop-run").click()
        self.wait.until(lambda _: self.by_id("status").text == "run %d interrupted" % run_id)
        self.assertEqual(self.console.wait_run(run_id)["outcome"], "interrupted")
        self.wait.until(lambda _: not self.by_id("stop-run").is_enabled())

    def test_the_layout_fits_from_a_phone_to_a_wide_screen(self):
        devices = Devices(3)
        self.addCleanup(devices.stop)
        names = ["till-1", "秤-2", "a-device-with-a-rather-long-name-at-the-back-counter"]
        self.console.request("PUT", "/api/devices", device_list(zip(names, devices.ports)))
        self.console.request("POST", "/api/files?name=plu.txt&category=PLU", PLU_CSV, "text/csv")
        run_id = self.console.request("POST", "/api/runs", {
            "command": "download", "category": "PLU", "file": "plu.txt",
            "devices": "all"}).json()["id"]
        self.console.wait_run(run_id)
        d = self.driver
        d.get(self.console.url)
        self.wait.until(lambda _: d.find_elements(By.CSS_SELECTOR, "#history-table tbody tr"))
        d.find_element(By.CSS_SELECTOR, "#history-table tbody tr button").click()
        self.wait.until(lambda _: len(d.find_elements(By.CSS_SELECTOR,
                                                      "#result-table tbody tr")) == 3)
        for width in (390, 1366, 1920):
            with self.subTest(width=width):
                d.set_window_size(width, 1400)
                self.wait.until(lambda _: d.execute_script("return window.innerWidth") <= width)
                inner, scroll = d.execute_script(
                    "return [window.innerWidth, document.documentElement.scrollWidth]")
                d.save_screenshot(os.path.join(SHOTS, "layout-%d.png" % width))
                self.assertLessEqual(scroll, inner, "the page is wider than the screen")
        # The skip link is the first stop of the keyboard and leads to the run.
        d.get(self.console.url)
        d.find_element(By.TAG_NAME, "body").send_keys(Keys.TAB)
        self.assertEqual(d.switch_to.active_element.get_attribute("href"),
                         self.console.url.split("#")[0] + "#run")

    def test_many_devices_at_a_glance(self):
        devices = Devices(150)
        self.addCleanup(devices.stop)
        # Fifty ports held bound but not listening: each connection refused.
        closed = []
        for _ in range(50):
            s = socket.socket()
            self.addCleanup(s.close)
            s.bind(("127.0.0.1", 0))
            closed.append(s.getsockname()[1])
        entries = [("d%03d" % i, p) for i, p in enumerate(devices.ports)]
        entries += [("gone%02d" % i, p) for i, p in enumerate(closed)]
        put = self.console.request("PUT", "/api/devices", device_list(entries))
        self.assertEqual(put.status, 200, put.body)
        self.console.request("POST", "/api/files?name=plu.txt&category=PLU", PLU_CSV, "text/csv")
        d = self.driver
        d.get(self.console.url)
        self.wait.until(lambda _: len(self.driver.find_elements(
            By.CSS_SELECTOR, "#run-devices option")) == 200)
        # The picker finds devices by a part of the name.
        self.by_id("device-search").send_keys("GONE0")
        shown = d.execute_script("return Array.from(document.querySelectorAll("
                                 "'#run-devices option')).filter((o) => !o.hidden)"
                                 ".map((o) => o.value)")
        self.assertEqual(shown, ["gone%02d" % i for i in range(10)])
        self.by_id("device-search").clear()
        self.by_id("device-search").send_keys(Keys.BACKSPACE)
        self.by_id("run-file").send_keys("plu.txt")
        self.by_id("start-run").click()
        self.wait.until(lambda _: re.match(r"run \d+ failed$", self.by_id("status").text))
        cells = d.find_elements(By.CSS_SELECTOR, "#bars .cell")
        self.assertEqual(len(cells), 200)
        self.assertEqual(d.find_elements(By.CSS_SELECTOR, "#bars progress"), [])
        states = [c.get_attribute("data-state") for c in cells]
        self.assertEqual(states, ["failed"] * 50 + ["done"] * 150)
        self.assertTrue(cells[0].get_attribute("title").startswith("gone"))
        listed = [li.text for li in d.find_elements(By.CSS_SELECTOR, "#failed-list li")]
        self.assertEqual(len(listed), 21)
        self.assertEqual(listed[-1], "and 30 more not finished")
        self.assertIn("refused the connection", listed[0])
        self.assertIn("200 devices", self.by_id("summary").text)
        self.assertLess(self.by_id("bars").size["height"], 400)
        d.save_screenshot(os.path.join(SHOTS, "many-devices.png"))

    def test_the_shops_field_names_head_the_records(self):
        self.addCleanup(self.console.request, "PUT", "/api/fields",
                        {"category": "PLU", "fields": {}})
        d = self.driver
        d.get(self.console.url)
        names = self.by_id("field-names")
        self.wait.until(lambda _: names.is_enabled())
        names.send_keys("Item=2, Name=4, Price=6")
        self.by_id("save-fields").click()
        self.wait.until(lambda _: self.by_id("status").text == "field names saved")
        # A CSV headed by those names, chosen in the page.
        source = os.path.join(self.folder, "..", os.path.basename(self.folder) + "-named.csv")
        with open(source, "w") as f:
            f.write("Item,Name,Price\n" + "".join("%d,Item %d,%d.5\n" % (n, n, n)
                                                  for n in range(1, 6)))
        self.addCleanup(os.remove, source)
        self.by_id("csv-file").send_keys(os.path.abspath(source))
        self.by_id("csv-name").clear()
        self.by_id("csv-name").send_keys("named.txt")
        self.by_id("build-file").click()
        self.wait.until(lambda _: self.by_id("status").text == "built named.txt")
        self.wait.until(lambda _: d.find_elements(By.CSS_SELECTOR, "#file-table tbody tr button"))
        d.find_element(By.CSS_SELECTOR, "#file-table tbody tr button").click()
        self.wait.until(lambda _: "5 records" in self.by_id("records-info").text)
        heads = [th.text for th in d.find_elements(By.CSS_SELECTOR, "#records-table thead th")]
        self.assertEqual(heads[:7], ["row", "1", "Item (2)", "3", "Name (4)", "5", "Price (6)"])
        # Reloaded, the names are the workspace's, not the tab's.
        d.get(self.console.url)
        self.wait.until(lambda _: self.by_id("field-names").get_attribute("value") ==
                        "Item=2, Name=4, Price=6")

    def test_gbk_and_utf16_files_are_built_as_the_tool_builds_them(self):
        # GBK with commas; UTF-16 as Excel's Unicode text, tab between fields.
        for encoding, name, text in [("gbk", "gbk.txt", "2,4,6\n1,苹果,1.5\n2,梨,2.5\n"),
                                     ("utf-16", "utf16.txt", "2\t4\t6\n1\t苹果\t1.5\n")]:
            with self.subTest(encoding):
                source = os.path.join(self.folder, "..", os.path.basename(self.folder) +
                                      "-" + encoding + ".csv")
                with open(source, "wb") as f:
                    f.write(text.encode(encoding))
                self.addCleanup(os.remove, source)
                expected_path = source + ".txt"
                subprocess.run(TOOL + ["build", "--category", "PLU", "--csv", source,
                                       "-o", expected_path], check=True, capture_output=True)
                with open(expected_path, "rb") as f:
                    expected = f.read()
                os.remove(expected_path)
                d = self.driver
                d.get(self.console.url)
                self.by_id("csv-file").send_keys(os.path.abspath(source))
                self.by_id("csv-name").clear()
                self.by_id("csv-name").send_keys(name)
                self.by_id("build-file").click()
                self.wait.until(lambda _: self.by_id("status").text in
                                ("built " + name, "the CSV was refused"))
                self.assertEqual(self.by_id("status").text, "built " + name,
                                 self.by_id("build-errors").text)
                with open(os.path.join(self.folder, name), "rb") as f:
                    self.assertEqual(f.read(), expected)


if __name__ == "__main__":
    unittest.main()
