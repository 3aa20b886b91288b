"""A phone that nobody bound, on the real server: extension 41 is marked to
take the next phone ("*"). A Cisco SPA phone (curl with its User-Agent)
asks for its file by HTTP, naming its MAC in the file name, and a second
phone by TFTP; both get files without an account, and the mark stays. The
administrator opens the phone parameters page in a headless Chromium, sees
both phones waiting with their vendor and the extension an approval gives
them, and presses the first one's approve button: the page says so and no
longer lists that phone, the extension's MAC column holds the phone's
address, and the phone's next request gets the file of extension 41. The
other phone still waits and still gets no account. Every wait is bounded."""

import os
import re
import shutil
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

from tarvelo_harness import check, fail, loopback_ports_settings, running_server, temporary_root, write_table
from provisioning_test import curl, tftp_get
from web_admin_steps_test import column, loaded, submit
from web_ajax_upload_test import wait_until_served
from web_login_test import admin_password, browser, log_in, wait_until

DOMAIN = "demo.test"
PHONE = "000E08ABCDEF"
OTHER = "000E08123456"
AGENT = "Cisco/SPA504G-7.6.2"


def write_root(root):
    write_table(root, "domains", {1: {"name": DOMAIN}})
    write_table(root, "domain_alias", {1: {"domain": "1", "name": DOMAIN}})
    write_table(root, "users", {1: {"alias": "1", "type": "extensions", "domain": "1", "id": "1"}})
    write_table(root, "user_alias", {1: {"user": "1", "domain": "1", "name": "41"}})
    write_table(root, "extensions", {1: {"password": "sip-Secret-41", "mac": "*"}})


def spa_file(http_port, mac):
    status, line, _, body = curl("http://127.0.0.1:%d/spa-%s.xml" % (http_port, mac), "-A", AGENT)
    check(status == 200, "the phone %s gets a file: %s %r" % (mac, line, body[:200]))
    return ElementTree.fromstring(body)


def pending_rows(driver):
    from selenium.webdriver.common.by import By
    return {row.find_elements(By.TAG_NAME, "td")[0].text: row
            for row in driver.find_elements(By.CSS_SELECTOR, "#pending_phones tbody tr")
            if row.find_elements(By.TAG_NAME, "button")}


def approve_in_browser(driver, base):
    from selenium.webdriver.common.by import By
    driver.get(base + "reg_pnpparm.htm")
    loaded(driver)
    rows = pending_rows(driver)
    check(sorted(rows) == sorted([PHONE, OTHER]), "the waiting phones on the page: %r" % sorted(rows))
    cells = [td.text for td in rows[PHONE].find_elements(By.TAG_NAME, "td")]
    check(cells[1] == "Cisco" and cells[2] == "41@" + DOMAIN and cells[3] == "Bound for good",
          "the waiting phone's row: %r" % cells)
    submit(driver, rows[PHONE].find_element(By.TAG_NAME, "button"))
    result = driver.find_elements(By.ID, "action_result")
    check(result and PHONE in result[0].text, "the page tells of the approval: %r" % driver.page_source[:1500])
    check(sorted(pending_rows(driver)) == [OTHER], "the approved phone waits no more: %r" % sorted(pending_rows(driver)))


def main(binary):
    for tool in ("curl", "tftp"):
        if shutil.which(tool) is None:
            fail("%s is not installed" % tool)
    with temporary_root() as root, tempfile.TemporaryDirectory(prefix="tarvelo_pending_") as work:
        write_root(root)
        settings, ports = loopback_ports_settings()
        settings.update({"insecure_prov": "true"})
        with running_server(binary, root=root, ports=(settings, ports),
                            allowed=[r"could not identify phone vendor"]) as server:
            wait_until_served(server.http_port)
            profile = spa_file(server.http_port, PHONE)
            check(profile.findtext("User_ID_1_") == "", "an unapproved phone gets no account: %r"
                  % ElementTree.tostring(profile))
            text, output = tftp_get(ports["tftp"], "spa-%s.xml" % OTHER, work)
            check(text is not None and ElementTree.fromstring(text).findtext("User_ID_1_") == "",
                  "the phone by TFTP gets a file without an account: %s %r" % (output, text))
            server.wait_for(r"^TFTP: MAC %s waits for the administrator" % OTHER, 10)
            check(column(root, "extensions", 1, "mac") == "*", "the mark stays until the administrator approves")

            base = "http://127.0.0.1:%d/" % server.http_port
            driver = browser(os.path.join(work, "chromium"))
            try:
                log_in(driver, base, "admin", admin_password(root))
                wait_until(driver, lambda d: "login" not in d.current_url, "the administrator is logged in")
                approve_in_browser(driver, base)
            finally:
                driver.quit()

            check(column(root, "extensions", 1, "mac") == PHONE,
                  "the extension's MAC column: %r" % column(root, "extensions", 1, "mac"))
            profile = spa_file(server.http_port, PHONE)
            check(profile.findtext("User_ID_1_") == "41", "the approved phone's file is extension 41's: %r"
                  % ElementTree.tostring(profile))
            check(spa_file(server.http_port, OTHER).findtext("User_ID_1_") == "", "the other phone still waits")
    print("ok")


if __name__ == "__main__":
    main(sys.argv[1])
