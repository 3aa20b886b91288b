"""The attendant console's connections in a headless Chromium on the real
binary: after the console login the browser goes 50 times between
pac_user.htm, whose feed waits in a long poll, and another console page.
A connection the browser closed is closed by the server at once, wherever
it was (a thread waiting in a long poll, the main loop's kept
connections): `ss` finds no server socket in CLOSE-WAIT after the changes
(counted after every tenth, then once the last has settled), the server
never closes a connection for the per-address limit, and every page and
script loads without a console error. Every wait is bounded."""

import shutil
import subprocess
import sys
import tempfile
import time

from tarvelo_harness import check, progress_scale, running_server, temporary_root
from web_consoles_test import ALLOWED, console_log_in, write_accounts
from web_login_test import browser, console_errors, wait_until
from register_test import wait_for_sip

CHANGES = 50
OTHER_PAGES = ["pac_queue.htm", "pac_conference.htm", "pac_im.htm", "pac_callog.htm", "pac_missed.htm",
               "pac_adrbook.htm"]


def close_wait(port):
    """The server's sockets of the port that the peer closed and the server not."""
    out = subprocess.run(["ss", "-Htn", "state", "close-wait", "( sport = :%d )" % port], capture_output=True,
                         text=True, timeout=30).stdout
    return [line for line in out.splitlines() if line.strip()]


def settled_close_wait(port):
    """CLOSE-WAIT sockets that stay: a close the server makes at once
    needs only the moment its threads take to see it."""
    deadline = time.time() + 2 * progress_scale()
    while True:
        left = close_wait(port)
        if not left or time.time() >= deadline:
            return left
        time.sleep(0.1)


def console_changes(port):
    from selenium.webdriver.common.by import By
    profile = tempfile.mkdtemp(prefix="tarvelo_console_conn_")
    driver = browser(profile)
    base = "http://127.0.0.1:%d/" % port
    try:
        console_log_in(driver, base)
        console_errors(driver)
        most = 0
        for change in range(CHANGES):
            page = "pac_user.htm" if change % 2 == 0 else OTHER_PAGES[(change // 2) % len(OTHER_PAGES)]
            driver.get(base + page)
            wait_until(driver, lambda d: "{lng" not in d.page_source and d.find_elements(By.TAG_NAME, "body"),
                       page + " is shown")
            if page == "pac_user.htm":
                # Its feed is in its long poll once the extensions are listed.
                wait_until(driver, lambda d: d.find_elements(By.ID, "ex_41"), "the console lists 41")
            errors = console_errors(driver)
            check(not errors, "change %d (%s): console errors %s" % (change + 1, page, errors))
            if (change + 1) % 10 == 0:
                left = settled_close_wait(port)
                most = max(most, len(left))
                check(not left, "after %d changes the server holds %d connections in CLOSE-WAIT:\n%s" %
                      (change + 1, len(left), "\n".join(left)))
        driver.get(base + "pac_logout.htm")
        wait_until(driver, lambda d: d.find_elements(By.TAG_NAME, "body"), "the logout page")
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)
    left = settled_close_wait(port)
    check(not left, "after the browser ended the server holds %d connections in CLOSE-WAIT:\n%s" %
          (len(left), "\n".join(left)))


def main(binary):
    with temporary_root() as root:
        write_accounts(root)
        settings = {"web_connections_per_address": "10"}
        with running_server(binary, settings, root=root, log="8", allowed=ALLOWED) as server:
            wait_for_sip(server)
            console_changes(server.http_port)
        refused = [m for _, m in server.messages() if "at once" in m and "connections from there are open" in m]
        check(not refused, "connections refused for the per-address limit:\n" + "\n".join(refused))
    print("web console connections: ok")


if __name__ == "__main__":
    main(sys.argv[1])
