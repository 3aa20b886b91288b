"""The tests' headless Chromium binds no port the tests reserve for their
servers and peers (20000 up to the kernel's ephemeral range) while it
shows the real server's login page and a person types into its form:
Chromium's own DNS client drew the port of each of its lookups (for
autofill, sign-in, the search engine) from 1024-65535 itself, and a sipp
binding its control port on one of those while a lookup was out ended
with the port in use. strace follows every thread of the browser's
processes for a while; the trace holds the browser's connection to the
server, so it did follow them. Every wait is bounded and every process
started here is stopped."""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from tarvelo_harness import PORT_HIGH, PORT_LOW, check, fail, wait_condition
from web_login_test import served_browser, wait_until

WATCH_SECONDS = 8


def descendants(pid):
    """The process and every process below it."""
    children = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open("/proc/%s/stat" % name) as f:
                    parent = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, ValueError, IndexError):
                continue
            children.setdefault(parent, []).append(int(name))
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo += children.get(p, [])
    return found


def traced_ports(trace, call):
    """The ports that the trace's calls of the kind (bind, connect) named."""
    ports = []
    with open(trace, errors="replace") as f:
        for line in f:
            m = re.search(r"\b%s\(\d+, \{sa_family=AF_INET6?, sin6?_port=htons\((\d+)\)" % call, line)
            if m:
                ports.append(int(m.group(1)))
    return ports


def main(binary):
    for tool in ("chromium", "chromedriver", "strace"):
        if shutil.which(tool) is None:
            fail("%s is not installed" % tool)
    from selenium.webdriver.common.by import By
    with served_browser(binary) as (server, driver, base), tempfile.TemporaryDirectory(
            prefix="tarvelo_browser_ports_") as work:
        driver.get(base + "login.htm")
        wait_until(driver, lambda d: d.find_elements(By.ID, "login_account"), "the login form")
        trace = os.path.join(work, "bind.trace")
        # Every thread of every process of the browser, and what they start.
        attach = []
        for pid in descendants(driver.service.process.pid):
            attach += ["-p", str(pid)]
        tracer = subprocess.Popen(["strace", "-f", "-qq", "-e", "trace=bind,connect", "-o", trace] + attach,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            wait_condition("strace attached", lambda: os.path.exists(trace), 10)
            # Each field taken in asks the autofill service about the form.
            for field in ("login_account", "login_password"):
                driver.find_element(By.ID, field).send_keys("admin")
            # Another host name than the first page's: a connection of its
            # own, which shows that the trace follows the browser.
            driver.get("http://localhost:%d/login.htm" % server.http_port)
            time.sleep(WATCH_SECONDS)
        finally:
            tracer.send_signal(signal.SIGINT)
            tracer.wait(timeout=10)
        check(server.http_port in traced_ports(trace, "connect"), "the trace missed the browser's connection")
        ports = [p for p in traced_ports(trace, "bind") if PORT_LOW <= p <= PORT_HIGH]
        check(not ports, "the browser bound reserved ports: %s" % ports)
    print("browser ports: ok")


if __name__ == "__main__":
    main(sys.argv[1])
