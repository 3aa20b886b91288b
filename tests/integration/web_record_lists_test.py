"""The lists of call recordings, outbound numbers and direct-dial numbers,
and the registration services of an extension, in the real binary with
headless Chromium, clicking as the administrator does. The domain list
page shows the direct-dial numbers of every domain (not a six-digit
alias). From the account list to 41's editor: a registration added by hand
joins the registration of 41's phone in the list, and the phone's
check-sync link sends the phone the check-sync NOTIFY with reboot. 41's
recording page lists its two recordings, the newest first; deleting one
removes the row and its file and keeps the other. The agent group 500's
page lists its outbound numbers; "call again" clears the status of one,
deleting removes another, and a number added in the form appears. Every
page is filled, without console errors; a screenshot of each is kept in
the build tree (test-artefacts/web_record_lists). Every wait is bounded."""

import os
import re
import sys
import tempfile
import time

from buttons_phone import ButtonPhone
from tarvelo_harness import check, progress_scale, running_server, temporary_root, write_table
from web_ajax_upload_test import wait_until_served
from web_login_test import admin_password, browser, console_errors, log_in, wait_until

DOMAIN = "demo.test"
TIME_SCALE = progress_scale()
HAND_CONTACT = "sip:41@192.0.2.7:5062"
# The deletion of recordings is logged as an error line on purpose: it
# destroys what may be evidence.
ALLOWED = [r"^administrator@[^:]*: initiated delete recordings for .* from the web interface$"]


def write_root(root):
    write_table(root, "domains", {1: {"name": DOMAIN}})
    write_table(root, "domain_alias", {1: {"domain": "1", "name": DOMAIN}})
    write_table(root, "users", {1: {"alias": "1", "type": "extensions", "domain": "1", "id": "1"},
                                2: {"alias": "3", "type": "acds", "domain": "1", "id": "1"}})
    write_table(root, "user_alias", {1: {"user": "1", "domain": "1", "name": "41"},
                                     2: {"user": "1", "domain": "1", "name": "0301234567"},
                                     3: {"user": "2", "domain": "1", "name": "500"},
                                     4: {"user": "2", "domain": "1", "name": "123456"}})
    write_table(root, "extensions", {1: {"first_name": "Front", "display_name": "Desk", "password": "secret41"}})
    write_table(root, "acds", {1: {"agents": "41"}})
    os.makedirs(os.path.join(root, "recordings"), exist_ok=True)
    for name in ("rec-old.wav", "rec-new.wav"):
        with open(os.path.join(root, "recordings", name), "wb") as f:
            f.write(b"RIFF\x24\x00\x00\x00WAVEfmt call recording")
    write_table(root, "messages", {
        1: {"type": "record", "user": "1", "from": "0301111", "to": "41", "duration": "61",
            "filename": "recordings/rec-old.wav"},
        2: {"type": "record", "user": "1", "from": "41", "to": "0302222", "duration": "7",
            "filename": "recordings/rec-new.wav"},
        3: {"type": "record", "user": "2", "from": "0303333", "to": "500", "duration": "9",
            "filename": "recordings/rec-new.wav"}})
    write_table(root, "outbounds", {1: {"user": "2", "number": "0307001", "status": "Ok"},
                                    2: {"user": "2", "number": "0307002", "status": "Error"},
                                    3: {"user": "1", "number": "0307003"}})


ARTEFACTS = []


def shown(driver, page):
    from selenium.webdriver.common.by import By
    wait_until(driver, lambda d: d.current_url.split("?")[0].endswith("/" + page) and
               d.execute_script("return document.readyState") == "complete", "the browser shows " + page)
    text = driver.page_source
    check("{ssi" not in text and "{lng" not in text, "%s is filled: %r" % (page, text[:600]))
    check(not console_errors(driver), "%s: console errors %s" % (page, console_errors(driver)))
    if ARTEFACTS:
        driver.save_screenshot(os.path.join(ARTEFACTS[0], page.replace(".htm", ".png")))


def rows(driver, table):
    from selenium.webdriver.common.by import By
    return [[cell.text.strip() for cell in row.find_elements(By.TAG_NAME, "td")]
            for row in driver.find_elements(By.CSS_SELECTOR, "#%s tbody tr" % table)
            if row.find_elements(By.TAG_NAME, "td")]


def accept_alert(driver):
    try:
        driver.switch_to.alert.accept()
        return True
    except Exception:
        return False


def tick(driver, table, first_cell_text, column):
    """Ticks the check box of the row whose cell in the column holds the text."""
    from selenium.webdriver.common.by import By
    for row in driver.find_elements(By.CSS_SELECTOR, "#%s tbody tr" % table):
        cells = row.find_elements(By.TAG_NAME, "td")
        if len(cells) > column and cells[column].text.strip() == first_cell_text:
            row.find_element(By.CSS_SELECTOR, "input[type=checkbox]").click()
            return
    check(False, "a row of %s with %s: %r" % (table, first_cell_text, rows(driver, table)))


def open_account(driver, name):
    from selenium.webdriver.common.by import By
    wait_until(driver, lambda d: d.find_elements(By.ID, "account_list"), "the account list")
    for row in driver.find_elements(By.CSS_SELECTOR, "#account_list tbody tr"):
        cells = row.find_elements(By.CSS_SELECTOR, "td.account")
        if cells and cells[0].text.strip() == name:
            row.find_element(By.CSS_SELECTOR, "td.names a").click()
            return
    check(False, "%s in the account list" % name)


def did_list(driver, base):
    driver.get(base + "reg_domains.htm")
    shown(driver, "reg_domains.htm")
    dids = rows(driver, "did_list")
    check(dids == [["1", "0301234567", DOMAIN, "Front Desk(41)"]], "the direct-dial numbers: %r" % dids)


def registrations(driver, phone):
    """41's phone is registered; a SIP contact added by hand joins it in
    the list, and the phone's check-sync link sends it the reboot."""
    from selenium.webdriver.common.by import By
    shown(driver, "dom_ext.htm")
    phone_contact = "127.0.0.1:%d" % phone.port
    check(phone_contact in driver.find_element(By.ID, "registrations").text and
          HAND_CONTACT not in driver.find_element(By.ID, "registrations").text,
          "41's phone is listed: %r" % driver.find_element(By.ID, "registrations").text)
    driver.find_element(By.ID, "contact").send_keys(HAND_CONTACT)
    driver.find_element(By.ID, "addreg").click()
    wait_until(driver, lambda d: HAND_CONTACT in d.find_element(By.ID, "registrations").text,
               "the registration added by hand is listed")
    shown(driver, "dom_ext.htm")
    check(not [n for n in phone.notifies() if "check-sync" in n], "no check-sync before the click")
    for row in driver.find_elements(By.CSS_SELECTOR, "#registrations tr"):
        if phone_contact in row.text:
            row.find_element(By.LINK_TEXT, "check-sync").click()
            break
    else:
        check(False, "the phone's row has a check-sync link")
    def synced():
        return any(re.search(r"^Event: check-sync;reboot=true\r?$", n, re.M | re.I) for n in phone.notifies())
    deadline = time.time() + 20 * TIME_SCALE
    while time.time() < deadline and not synced():
        time.sleep(0.05)
    check(synced(), "the phone gets the NOTIFY check-sync with reboot: %r" % phone.notifies())
    shown(driver, "dom_ext.htm")


def recordings(driver, root):
    from selenium.webdriver.common.by import By
    driver.find_element(By.LINK_TEXT, "Recording and more").click()
    shown(driver, "dom_ext5.htm")
    listed = rows(driver, "recording_list")
    check([r[1:5] for r in listed] == [["41", "0302222", "7", "recordings/rec-new.wav"],
                                       ["0301111", "41", "61", "recordings/rec-old.wav"]],
          "41's recordings, the newest first, not 500's: %r" % listed)
    check(driver.find_elements(By.CSS_SELECTOR, "#recording_list a[href='playrec.wav?file=recordings%2frec-new.wav']"),
          "a recording's play link")
    tick(driver, "recording_list", "recordings/rec-old.wav", 4)
    driver.find_element(By.ID, "delete_recording").click()
    wait_until(driver, accept_alert, "the question before deleting")
    wait_until(driver, lambda d: d.find_elements(By.ID, "recording_list") and
               [r[4] for r in rows(d, "recording_list")] == ["recordings/rec-new.wav"], "the old recording is gone")
    shown(driver, "dom_ext5.htm")
    deadline = time.time() + 10 * TIME_SCALE
    old = os.path.join(root, "recordings", "rec-old.wav")
    while time.time() < deadline and os.path.exists(old):
        time.sleep(0.1)
    check(not os.path.exists(old), "the deleted recording's file is gone")
    check(os.path.exists(os.path.join(root, "recordings", "rec-new.wav")), "the other recording's file stays")


def outbound_numbers(driver, base):
    from selenium.webdriver.common.by import By
    driver.find_element(By.ID, "back_to_list").click()
    open_account(driver, "500")
    wait_until(driver, lambda d: d.find_elements(By.LINK_TEXT, "More"), "the agent group's editor")
    driver.find_element(By.LINK_TEXT, "More").click()
    shown(driver, "dom_acd8.htm")

    # The outbound numbers are read in the background a little after the start.
    def seeded(d):
        if not [r[1:3] for r in rows(d, "outbound_list")]:
            d.refresh()
            time.sleep(0.5)
            return False
        return True
    wait_until(driver, seeded, "the outbound numbers are read")
    listed = [r[1:3] for r in rows(driver, "outbound_list")]
    check(listed == [["0307001", "Ok"], ["0307002", "Error"]], "500's outbound numbers, not 41's: %r" % listed)
    tick(driver, "outbound_list", "0307001", 1)
    driver.find_element(By.ID, "reset_outbound").click()
    wait_until(driver, lambda d: [r[1:3] for r in rows(d, "outbound_list")] == [["0307001", ""], ["0307002", "Error"]],
               "the number reached is called again")
    tick(driver, "outbound_list", "0307002", 1)
    driver.find_element(By.ID, "delete_outbound").click()
    wait_until(driver, accept_alert, "the question before deleting")
    wait_until(driver, lambda d: [r[1] for r in rows(d, "outbound_list")] == ["0307001"], "the number is deleted")
    driver.find_element(By.ID, "ob_number").send_keys("12345")
    driver.find_element(By.ID, "addob").click()
    wait_until(driver, lambda d: [r[1:3] for r in rows(d, "outbound_list")] == [["0307001", ""], ["12345", ""]],
               "the number added in the form is listed")
    shown(driver, "dom_acd8.htm")


def main(binary):
    artefacts = os.path.join(os.path.dirname(os.path.abspath(binary)), "test-artefacts", "web_record_lists")
    os.makedirs(artefacts, exist_ok=True)
    ARTEFACTS.append(artefacts)
    with temporary_root() as root:
        write_root(root)
        with running_server(binary, root=root, allowed=ALLOWED) as server:
            ports = server.ports
            phone = ButtonPhone(ports["sip"], "41", "secret41", DOMAIN)
            try:
                wait_until_served(server.http_port)
                phone.register()
                base = "http://127.0.0.1:%d/" % server.http_port
                with tempfile.TemporaryDirectory(prefix="tarvelo_chromium_") as profile:
                    driver = browser(profile)
                    try:
                        log_in(driver, base, "admin", admin_password(root), expect_page="dom_index.htm")
                        did_list(driver, base)
                        driver.get(base + "dom_accounts.htm")
                        open_account(driver, "41")
                        registrations(driver, phone)
                        recordings(driver, root)
                        outbound_numbers(driver, base)
                    finally:
                        driver.quit()
            finally:
                phone.close()
    print("web record lists: ok")


if __name__ == "__main__":
    main(sys.argv[1])
