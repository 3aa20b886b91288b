"""The list pages' buttons and the system administrator's overviews of the
real binary, clicked in a headless Chromium. The system administrator
deletes a music-on-hold entry and an uploaded prompt with their lists'
buttons (the entry's row file and the prompt's file are gone, the other
entries stay), saves a music-on-hold entry and finds the editor blank
again, so that the next save makes a second entry; sees the trunks of
every domain on the domain page and opens one of them in the trunk
editor; reads the table viewer on the status page; chooses a domain and
reaches its MAC list through the menu. A domain administrator ticks
trunks in his list and disables, enables and deletes them with the
buttons under it, and has no MAC list link. Every page without a console
error and with every marker filled; screenshots go to
test-artefacts/web_list_actions next to the binary. Every wait is
bounded."""

import os
import re
import struct
import sys
import tempfile

from tarvelo_harness import check, fail, write_table
from web_login_test import admin_password, console_errors, log_in, log_out, served_browser, wait_until

DOMAINS = {1: "example.test", 2: "other.test"}
ADMIN, ADMIN_PASS = "40", "dom-Admin-Pass-40"
MAC = "0004f2a1b2c3"
# Nothing the test does may log an error.
ALLOWED = []


def wav():
    """An 8000 Hz 16-bit mono PCM WAV of a tenth of a second."""
    data = b"\x00\x01" * 800
    fmt = struct.pack("<HHIIHH", 1, 1, 8000, 16000, 2, 16)
    return b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE" + b"fmt " + \
        struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data


def write_accounts(root):
    write_table(root, "domains", {n: {"name": name} for n, name in DOMAINS.items()})
    write_table(root, "domain_alias", {n: {"domain": str(n), "name": name} for n, name in DOMAINS.items()})
    write_table(root, "users", {1: {"alias": "1", "type": "extensions", "domain": "1", "id": "1"},
                                2: {"alias": "2", "type": "extensions", "domain": "1", "id": "2"},
                                3: {"alias": "3", "type": "extensions", "domain": "2", "id": "3"}})
    write_table(root, "user_alias", {1: {"user": "1", "domain": "1", "name": ADMIN},
                                     2: {"user": "2", "domain": "1", "name": "41"},
                                     3: {"user": "3", "domain": "2", "name": "50"}})
    write_table(root, "extensions", {1: {"web_pass": ADMIN_PASS, "admin": "true", "password": "x7#Kq9!mZ2$v40"},
                                     2: {"password": "x7#Kq9!mZ2$v41", "mac": MAC},
                                     3: {"password": "x7#Kq9!mZ2$v50", "mac": "0004f2ffffff"}})
    write_table(root, "trunks", {1: {"name": "Alpha", "type": "gateway", "domain": "1"},
                                 2: {"name": "Beta", "type": "gateway", "domain": "1"},
                                 3: {"name": "Gamma", "type": "gateway", "domain": "1"},
                                 4: {"name": "Faraway", "type": "gateway", "domain": "2"}})


def row_file(root, table, row):
    path = os.path.join(root, table, "%d.xml" % row)
    if not os.path.exists(path):
        return None
    with open(path, encoding="utf-8") as f:
        return dict(re.findall(r"<([a-z_0-9]+)>([^<]*)</\1>", f.read()))


def rows_of(root, table):
    folder = os.path.join(root, table)
    names = os.listdir(folder) if os.path.isdir(folder) else []
    return {int(n[:-4]): row_file(root, table, int(n[:-4])) for n in names if re.fullmatch(r"\d+\.xml", n)}


def shown(driver, element_id):
    from selenium.webdriver.common.by import By
    found = driver.find_elements(By.ID, element_id)
    return found[0].text if found else ""


def settled(driver, page, artefacts, picture=None):
    source = driver.page_source
    check("{ssi" not in source and "{lng" not in source, "%s is filled" % page)
    check(not console_errors(driver), "%s: console errors %s" % (page, console_errors(driver)))
    if picture:
        driver.save_screenshot(os.path.join(artefacts, picture))


def submit(driver, element, confirm=False):
    """Clicks the button (or link) and waits for the page it brings."""
    from selenium.webdriver.common.by import By
    old = driver.find_element(By.TAG_NAME, "html")
    element.click()
    if confirm:
        wait_until(driver, lambda d: d.switch_to.alert, "the question before the deletion")
        driver.switch_to.alert.accept()
    wait_until(driver, lambda d: d.find_element(By.TAG_NAME, "html").id != old.id, "the page after the click")
    wait_until(driver, lambda d: d.execute_script("return document.readyState") == "complete", "the page loads")


def by_id(driver, element_id):
    from selenium.webdriver.common.by import By
    found = driver.find_elements(By.ID, element_id)
    if not found:
        fail("%s has no element %s" % (driver.current_url, element_id))
    return found[0]


def tick(driver, table_id, text):
    """Ticks the check box of the table row that shows the text."""
    from selenium.webdriver.common.by import By
    for row in driver.find_elements(By.CSS_SELECTOR, "#%s tr" % table_id):
        if text in row.text:
            row.find_element(By.CSS_SELECTOR, "input[type=checkbox]").click()
            return
    fail("no row of %s shows %r: %r" % (table_id, text, driver.find_element(By.ID, table_id).text))


def media_checks(driver, base, root, artefacts, scratch):
    from selenium.webdriver.common.by import By
    upload = os.path.join(scratch, "prompt.wav")
    with open(upload, "wb") as f:
        f.write(wav())

    # Two prompts uploaded; the first is deleted with its file.
    driver.get(base + "reg_audiofiles.htm")
    wait_until(driver, lambda d: d.find_elements(By.ID, "audio_form"), "the prompt page")
    for name in ("welcome.wav", "goodbye.wav"):
        by_id(driver, "audio_name").send_keys(name)
        by_id(driver, "audio_upload").send_keys(upload)
        submit(driver, by_id(driver, "saveaudio"))
        check(("audio_en/" + name) in by_id(driver, "audio_list").text, "the list shows %s" % name)
    welcome = os.path.join(root, "audio_en", "welcome.wav")
    check(os.path.exists(welcome), "the upload is stored")
    tick(driver, "audio_list", "audio_en/welcome.wav")
    submit(driver, by_id(driver, "deleteaudio"), confirm=True)
    listed = by_id(driver, "audio_list").text
    check("welcome.wav" not in listed and "audio_en/goodbye.wav" in listed, "the list after the deletion: %r" % listed)
    check(not os.path.exists(welcome), "the deleted prompt's file is removed")
    check(os.path.exists(os.path.join(root, "audio_en", "goodbye.wav")), "the other prompt's file stays")
    names = [v.get("name") for v in rows_of(root, "audiofiles").values()]
    check(names == ["audio_en/goodbye.wav"], "one prompt row is left: %r" % names)
    settled(driver, "reg_audiofiles.htm", artefacts, "reg_audiofiles.png")

    # A saved source leaves the editor blank: the next save is a new entry.
    # (A fresh system has an entry of its own.)
    built_in = sorted(v.get("name") for v in rows_of(root, "mohs").values())
    driver.get(base + "reg_moh.htm")
    wait_until(driver, lambda d: d.find_elements(By.ID, "moh_form"), "the music-on-hold page")
    by_id(driver, "moh_name").send_keys("Lobby")
    by_id(driver, "moh_file").send_keys("lobby.wav")
    by_id(driver, "moh_upload").send_keys(upload)
    submit(driver, by_id(driver, "savemoh"))
    check("Lobby" in shown(driver, "action_result"), "the source is saved: %r" % shown(driver, "action_error"))
    check("Lobby" in by_id(driver, "moh_list").text, "the list shows the saved source")
    for field in ("moh_name", "moh_file"):
        value = by_id(driver, field).get_attribute("value")
        check(value == "", "after the save the editor's %s is empty: %r" % (field, value))
    by_id(driver, "moh_name").send_keys("Jazz")
    submit(driver, by_id(driver, "savemoh"))
    entries = sorted(v.get("name") for v in rows_of(root, "mohs").values())
    check(entries == sorted(built_in + ["Jazz", "Lobby"]), "the second save makes a second entry: %r" % entries)

    # The first one is deleted with the list's button; the other stays.
    tick(driver, "moh_list", "Lobby")
    submit(driver, by_id(driver, "deletemoh"), confirm=True)
    listed = by_id(driver, "moh_list").text
    check("Lobby" not in listed and "Jazz" in listed, "the list after the deletion: %r" % listed)
    entries = sorted(v.get("name") for v in rows_of(root, "mohs").values())
    check(entries == sorted(built_in + ["Jazz"]), "the other music-on-hold rows are left: %r" % entries)
    settled(driver, "reg_moh.htm", artefacts, "reg_moh.png")


def overview_checks(driver, base, artefacts):
    from selenium.webdriver.common.by import By
    # The trunks of every domain on the domain page; a name opens the editor.
    driver.find_element(By.ID, "menu_domains").click()
    wait_until(driver, lambda d: d.find_elements(By.ID, "all_trunks"), "the domain page")
    listed = by_id(driver, "all_trunks").text
    for name in ("Alpha (1)", "Beta (2)", "Gamma (3)", "Faraway (4)"):
        check(name in listed, "all trunks show %s: %r" % (name, listed))
    settled(driver, "reg_domains.htm", artefacts, "reg_domains.png")
    submit(driver, driver.find_element(By.PARTIAL_LINK_TEXT, "Faraway (4)"))
    wait_until(driver, lambda d: d.find_elements(By.ID, "trunk_form"), "the trunk editor")
    check(by_id(driver, "name").get_attribute("value") == "Faraway", "the editor holds the trunk of the other domain")
    settled(driver, "dom_trunk_edit.htm", artefacts)

    # The table viewer on the status page.
    driver.get(base + "reg_status.htm")
    wait_until(driver, lambda d: d.find_elements(By.ID, "table_domains"), "the status page")
    cells = [e.text for e in driver.find_elements(By.CSS_SELECTOR, "#table_domains td.cText")]
    check(cells[:2] == ["example.test", "other.test"] and len(cells) == 10, "the domains' names: %r" % cells)
    cells = [e.text for e in driver.find_elements(By.CSS_SELECTOR, "#table_accounts td.cText")]
    check(cells[:3] == [ADMIN, "41", "50"], "the accounts' names: %r" % cells)
    settled(driver, "reg_status.htm", artefacts, "reg_status.png")

    # A domain chosen in the domain list; its MAC list through the menu.
    driver.find_element(By.ID, "menu_domains").click()
    wait_until(driver, lambda d: d.find_elements(By.ID, "domain_list"), "the domain page")
    submit(driver, driver.find_element(By.CSS_SELECTOR, "#domain_list a[href*='gotodomain=1']"))
    by_id(driver, "menu_macs").click()
    wait_until(driver, lambda d: d.find_elements(By.ID, "mac_list"), "the MAC list")
    listed = by_id(driver, "mac_list").text.lower()
    check(MAC in listed and "41" in listed and "0004f2ffffff" not in listed, "the domain's MAC list: %r" % listed)
    settled(driver, "dom_macadr_list.htm", artefacts, "dom_macadr_list.png")


def trunk_checks(driver, base, root, artefacts):
    from selenium.webdriver.common.by import By
    log_in(driver, base, ADMIN + "@" + DOMAINS[1], ADMIN_PASS, expect_page="dom_index.htm")
    check(not driver.find_elements(By.ID, "menu_macs"), "a domain administrator has no MAC list link")
    driver.find_element(By.ID, "menu_trunks").click()
    wait_until(driver, lambda d: d.find_elements(By.ID, "trunk_list"), "the trunk list")

    def status(name):
        for row in driver.find_elements(By.CSS_SELECTOR, "#trunk_list tr"):
            if name in row.text:
                return row.find_element(By.CSS_SELECTOR, "td[status=status]").text
        return None

    tick(driver, "trunk_list", "Alpha (1)")
    tick(driver, "trunk_list", "Beta (2)")
    submit(driver, by_id(driver, "disable_trunks"))
    check(status("Alpha (1)") == "Disabled" and status("Beta (2)") == "Disabled" and status("Gamma (3)") == "Enabled",
          "two trunks disabled: %r" % by_id(driver, "trunk_list").text)
    check(driver.find_elements(By.CSS_SELECTOR, "#trunk_list strike"), "a disabled trunk is struck through")
    check(row_file(root, "trunks", 1).get("dis") == "true", "the disabled trunk's file: %r" % row_file(root, "trunks", 1))
    settled(driver, "dom_trunks.htm", artefacts, "dom_trunks.png")
    tick(driver, "trunk_list", "Beta (2)")
    submit(driver, by_id(driver, "enable_trunks"))
    check(status("Alpha (1)") == "Disabled" and status("Beta (2)") == "Enabled",
          "one trunk enabled again: %r" % by_id(driver, "trunk_list").text)
    tick(driver, "trunk_list", "Gamma (3)")
    submit(driver, by_id(driver, "delete_trunks"), confirm=True)
    listed = by_id(driver, "trunk_list").text
    check("Gamma" not in listed and "Alpha (1)" in listed and "Beta (2)" in listed, "the list after the deletion: %r" %
          listed)
    check(row_file(root, "trunks", 3) is None and row_file(root, "trunks", 4) is not None,
          "the deleted trunk's file is gone, the other domain's stays")
    settled(driver, "dom_trunks.htm", artefacts)


def main(binary):
    artefacts = os.path.join(os.path.dirname(os.path.abspath(binary)), "test-artefacts", "web_list_actions")
    os.makedirs(artefacts, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="tarvelo_uploads_") as scratch, \
            served_browser(binary, prepare=write_accounts, allowed=ALLOWED) as (server, driver, base):
        root = server.root
        log_in(driver, base, "admin", admin_password(root), expect_page="reg_index.htm")
        media_checks(driver, base, root, artefacts, scratch)
        overview_checks(driver, base, artefacts)
        log_out(driver)
        trunk_checks(driver, base, root, artefacts)
    print("web list actions: ok")


if __name__ == "__main__":
    main(sys.argv[1])
