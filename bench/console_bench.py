#!/usr/bin/python3
"""A download to many simulated devices started through the console against
the same download started on the command line: wall times in interleaved
rounds, side by side in one run.

The devices are one `yotsync device --count N` process (its own, so that its
work is not counted in either). The command line is timed from its start to
its exit: `yotsync download --hosts LIST --json R FILE`. The console is timed
from the click on Start in its page, open in headless Chromium and receiving
the run's event stream, to the page showing the run's end; the console
itself is started before the round and keeps running.

    /usr/bin/python3 bench/console_bench.py TOOL [DEVICES] [ROUNDS] [RECORDS]
      TOOL     build/linux/yotsync (a Release build for figures)
      DEVICES  simulated devices (default 1000, at most 1000)
      ROUNDS   rounds of command line then console (default 3)
      RECORDS  PLU records in the data file (default 200)
Linux only; needs chromium, chromium-driver and python3-selenium."""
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

    command_line, through_console = [], []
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
            run_number = round_number + 1
            start = time.monotonic()
            driver.find_element(By.ID, "start-run").click()
            wait.until(lambda d: d.find_element(By.ID, "status").text
                       in ("run %d done" % run_number, "run %d failed" % run_number))
            through_console.append(time.monotonic() - start)
            status = driver.find_element(By.ID, "status").text
            if not status.endswith("done"):
                raise SystemExit("the console's download did not finish: " + status)
            bars = driver.find_elements(By.CSS_SELECTOR, "#bars progress")
            print("round %d: command line %.3f s, console %.3f s (%d bars)"
                  % (run_number, command_line[-1], through_console[-1], len(bars)))
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)
        console.send_signal(signal.SIGINT)
        console.wait(60)
        farm.send_signal(signal.SIGINT)
        farm.wait(60)
        shutil.rmtree(work, ignore_errors=True)
    cli = statistics.median(command_line)
    web = statistics.median(through_console)
    print("%d devices, %d records: command line median %.3f s, console median %.3f s, "
          "ratio %.2f" % (devices, records, cli, web, web / cli))


if __name__ == "__main__":
    main()
