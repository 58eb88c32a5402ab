#!/usr/bin/python3
"""A download to many simulated devices started through the console against
the same download started on the command line: wall times in interleaved
rounds, side by side in one run.

The devices are one `yotsync device --count N` process (its own, so that its
work is not counted in either). The command line is timed from its start to
its exit: `yotsync download --hosts LIST --json R FILE`. The console is timed
from the click on Start in its page, open in headless Chromium and receiving
the run's event stream, to the page showing the run's end; and, without the page, from a plain HTTP
client's POST to the end event of the stream it reads. The console itself is
started before the rounds and keeps running.

    /usr/bin/python3 bench/console_bench.py TOOL [DEVICES] [ROUNDS] [RECORDS]
      TOOL     build/linux/yotsync (a Release build for figures)
      DEVICES  simulated devices (default 1000, at most 1000)
      ROUNDS   rounds of command line then console (default 3)
      RECORDS  PLU records in the data file (default 200)
Linux only; needs chromium, chromium-driver and python3-selenium."""
import http.client
import json
import os
import re
import resource
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait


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


def rest_run(authority):
    """A download started by a plain HTTP client, its event stream read to
    the end: the console without the page."""
    host, _, port = authority.rpartition(":")
    connection = http.client.HTTPConnection(host, int(port), timeout=600)
    body = json.dumps({"command": "download", "category": "PLU", "file": "prices.txt",
                       "devices": "all"})
    connection.request("POST", "/api/runs", body=body,
                       headers={"Content-Type": "application/json"})
    run_id = json.loads(connection.getresponse().read())["id"]
    connection.request("GET", "/api/runs/%d/events" % run_id)
    stream = connection.getresponse().read().decode("utf-8")
    connection.close()
    return stream.rsplit("event: end\ndata: ", 1)[1].strip()


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    tool = os.path.abspath(sys.argv[1])
    devices = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    records = int(sys.argv[4]) if len(sys.argv) > 4 else 200
    # Two sockets per device in this machine's processes, and the tool's own.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    work = tempfile.mkdtemp(prefix="console-bench-")
    farm = subprocess.Popen([tool, "device", "--count", str(devices)], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    ports = [int(m.group(1)) for m in
             lines_of(farm, r"listening on 127\.0\.0\.1:(\d+)", devices)]
    hosts = "".join("127.0.0.1:%d d%04d\n" % (port, i) for i, port in enumerate(ports))
    console_folder = os.path.join(work, "console")
    os.makedirs(console_folder)
    with open(os.path.join(console_folder, "devices.txt"), "w") as f:
        f.write(hosts)
    with open(os.path.join(work, "hosts.txt"), "w") as f:
        f.write(hosts)
    csv = os.path.join(work, "items.csv")
    with open(csv, "w") as f:
        f.write("2,4,6\n" + "".join("%d,Item %d,%d.5\n" % (n, n, n) for n in range(1, records + 1)))
    data = os.path.join(console_folder, "prices.txt")
    subprocess.run([tool, "build", "--category", "PLU", "--csv", csv, "-o", data], check=True)

    console = subprocess.Popen([tool, "serve", "--listen", "127.0.0.1:0", "--workspace",
                                console_folder], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    url = lines_of(console, r"console: (\S+)", 1)[0].group(1)
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    profile = tempfile.mkdtemp(prefix="console-bench-chromium-")
    for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--window-size=1400,1800", "--user-data-dir=" + profile]:
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    wait = WebDriverWait(driver, 600, poll_frequency=0.02)
    driver.get(url)
    wait.until(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#device-table tbody tr")) == devices)

    authority = re.match(r"http://([^/]+)/", url).group(1)
    command_line, through_console, through_rest, in_page = [], [], [], []
    run_number = 0
    try:
        for round_number in range(rounds):
            start = time.monotonic()
            result = subprocess.run(
                [tool, "download", "--category", "PLU", "--hosts", os.path.join(work, "hosts.txt"),
                 "--quiet", "--json", os.path.join(work, "cli.json"), data],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            command_line.append(time.monotonic() - start)
            if result.returncode != 0:
                raise SystemExit("the command line's download failed: %d" % result.returncode)

            driver.find_element(By.ID, "run-file").clear()
            driver.find_element(By.ID, "run-file").send_keys("prices.txt")
            start = time.monotonic()
            end = rest_run(authority)
            through_rest.append(time.monotonic() - start)
            run_number += 1
            if '"done"' not in end:
                raise SystemExit("the console's download did not finish: " + end)

            run_number += 1
            # The click and the wait for the end in one WebDriver call, so that
            # polling adds nothing: the page's own clock times the click to
            # the status telling the end, the bench's the whole call.
            driver.set_script_timeout(600)
            start = time.monotonic()
            page_seconds = driver.execute_async_script("""
                const done = arguments[arguments.length - 1];
                const status = document.getElementById('status');
                const begin = performance.now();
                new MutationObserver((changes, observer) => {
                  if (/^run \\d+ (done|failed|interrupted)$/.test(status.textContent)) {
                    observer.disconnect();
                    done((performance.now() - begin) / 1000);
                  }
                }).observe(status, {childList: true, characterData: true, subtree: true});
                document.getElementById('start-run').click();""")
            through_console.append(time.monotonic() - start)
            in_page.append(page_seconds)
            status = driver.find_element(By.ID, "status").text
            if not status.endswith("done"):
                raise SystemExit("the console's download did not finish: " + status)
            bars = driver.find_elements(By.CSS_SELECTOR, "#bars progress, #bars .cell")
            print("round %d: command line %.3f s, console's API %.3f s, console's page %.3f s"
                  " (%.3f s by the page's clock; %d devices shown)"
                  % (round_number + 1, command_line[-1], through_rest[-1], through_console[-1],
                     in_page[-1], len(bars)))
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)
        console.send_signal(signal.SIGINT)
        console.wait(60)
        farm.send_signal(signal.SIGINT)
        farm.wait(60)
        shutil.rmtree(work, ignore_errors=True)
    cli = statistics.median(command_line)
    rest = statistics.median(through_rest)
    web = statistics.median(through_console)
    page = statistics.median(in_page)
    print("%d devices, %d records, medians: command line %.3f s, console's API %.3f s (%.2fx), "
          "console's page %.3f s (%.2fx; %.3f s, %.2fx by the page's clock)"
          % (devices, records, cli, rest, rest / cli, web, web / cli, page, page / cli))


if __name__ == "__main__":
    main()
