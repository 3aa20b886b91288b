"""A user's own recordings on the real binary, in a real headless Chromium
where a person clicks: on the mailbox page extension 41 picks WAV files
for greetings 4 and 5 and saves, and the server keeps them (the files
under recordings, `personal_greetings` listing both) and the page then
offers each to play and to delete; 41's picture (put there by the
administrator) stands on the same page with its delete link, and
following that link (and saying yes to the question) removes the file
and the setting, after which the page shows neither. Every wait is
bounded."""

import html
import os
import re
import sys
import tempfile
import wave

from tarvelo_harness import check, write_table
from web_login_test import console_errors, log_in, log_out, served_browser, wait_until

DOMAIN = "office.test"
USER_PASS = "user-Pass-41x"
ALLOWED = []
# A 1x1 PNG: the bytes decide that the picture is one.
PNG = bytes.fromhex("89504e470d0a1a0a0000000d4948445200000001000000010806000000"
                    "1f15c4890000000d49444154789c6360000002000154a24f5d0000000049454e44ae426082")


def write_root(root):
    write_table(root, "domains", {1: {"name": DOMAIN}})
    write_table(root, "domain_alias", {1: {"domain": "1", "name": DOMAIN}})
    write_table(root, "users", {1: {"alias": "1", "type": "extensions", "domain": "1", "id": "1"}})
    write_table(root, "user_alias", {1: {"user": "1", "domain": "1", "name": "41"}})
    write_table(root, "extensions", {1: {"web_pass": USER_PASS,
                                         "picture": "http://{x-pre-http}/images/pic1.png"}})
    os.makedirs(os.path.join(root, "recordings"), exist_ok=True)
    with open(os.path.join(root, "recordings", "pic1.png"), "wb") as f:
        f.write(PNG)


def column(root, table, row, name):
    path = os.path.join(root, table, "%d.xml" % row)
    text = open(path).read() if os.path.exists(path) else ""
    found = re.search(r"<%s>([^<]*)</%s>" % (name, name), text)
    return html.unescape(found.group(1)) if found else ""


def write_wav(path, seconds=0.5):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(8000)
        w.writeframes(b"\x10\x00" * int(8000 * seconds))


def loaded(driver):
    wait_until(driver, lambda d: d.execute_script("return document.readyState") == "complete", "the page loads")


def click_for_new_page(driver, element, confirm=False):
    from selenium.webdriver.common.by import By
    old = driver.find_element(By.TAG_NAME, "html")
    element.click()
    if confirm:
        wait_until(driver, lambda d: d.switch_to.alert, "the question before the deletion")
        driver.switch_to.alert.accept()
    wait_until(driver, lambda d: d.find_element(By.TAG_NAME, "html").id != old.id, "the page after the click")
    loaded(driver)


def open_mailbox(driver):
    from selenium.webdriver.common.by import By
    driver.find_element(By.ID, "menu_mailbox").click()
    wait_until(driver, lambda d: d.current_url.endswith("/usr_mailbox.htm") and d.find_elements(By.ID, "personal5"),
               "the user's mailbox with greetings 4 and 5")
    loaded(driver)


def links_in(driver, row_text):
    """The hrefs of the links in the recordings table's row whose first
    cell is row_text."""
    from selenium.webdriver.common.by import By
    for row in driver.find_elements(By.CSS_SELECTOR, "#recordings tbody tr"):
        cells = row.find_elements(By.TAG_NAME, "td")
        if cells and cells[0].text.strip() == row_text:
            return [a.get_attribute("href") for a in row.find_elements(By.TAG_NAME, "a")]
    return None


def greetings_four_and_five(driver, root, work):
    from selenium.webdriver.common.by import By
    open_mailbox(driver)
    files = {}
    for n in (4, 5):
        files[n] = os.path.join(work, "greeting%d.wav" % n)
        write_wav(files[n], seconds=0.25 * n)
        driver.find_element(By.ID, "personal%d" % n).send_keys(files[n])
    click_for_new_page(driver, driver.find_element(By.ID, "save_greetings"))
    check(not driver.find_elements(By.ID, "form_error"), "the greetings were refused: %r" % driver.page_source[:2500])
    for n in (4, 5):
        stored = os.path.join(root, "recordings", "personal1-%d.wav" % n)
        check(os.path.exists(stored) and open(stored, "rb").read() == open(files[n], "rb").read(),
              "greeting %d is stored as it was sent" % n)
    listed = column(root, "extensions", 1, "personal_greetings").split()
    check(sorted(listed) == ["4", "5"], "personal_greetings: %r" % listed)
    for n in (4, 5):
        links = links_in(driver, "Greeting %d" % n) or []
        check(any(link.endswith("playback.wav?file=personal%d" % n) for link in links) and
              any("deletewav=true&file=personal%d" % n in link for link in links),
              "greeting %d's play and delete links: %r" % (n, links))
    check(links_in(driver, "Greeting 3") == [], "greeting 3 has no file and no links")
    check(not console_errors(driver), "console errors %s" % console_errors(driver))


def picture_deleted_by_its_link(driver, root):
    from selenium.webdriver.common.by import By
    check(driver.find_elements(By.CSS_SELECTOR, "#picture_row img.thumbnail"), "the page shows the picture")
    links = driver.find_elements(By.CSS_SELECTOR, "#picture_row a[href*='deletepic=true']")
    check(len(links) == 1 and links[0].get_attribute("href").endswith("usr_mailbox.htm?deletepic=true&file=picture"),
          "the picture's delete link: %r" % [a.get_attribute("href") for a in links])
    click_for_new_page(driver, links[0], confirm=True)
    check(not os.path.exists(os.path.join(root, "recordings", "pic1.png")), "the picture's file is removed")
    check(column(root, "extensions", 1, "picture") == "", "the picture setting is emptied")
    check(driver.current_url.endswith("/usr_mailbox.htm"), "back on the mailbox: %s" % driver.current_url)
    check(not driver.find_elements(By.CSS_SELECTOR, "#picture_row a") and
          not driver.find_elements(By.CSS_SELECTOR, "#picture_row img"), "the page shows no picture any more")
    check(links_in(driver, "Greeting 4"), "the greetings are untouched")


def main(binary):
    with tempfile.TemporaryDirectory(prefix="tarvelo_user_files_") as work, \
            served_browser(binary, prepare=write_root, allowed=ALLOWED) as (server, driver, base):
        root = server.root
        log_in(driver, base, "41@" + DOMAIN, USER_PASS, expect_page="usr_index.htm")
        loaded(driver)
        greetings_four_and_five(driver, root, work)
        picture_deleted_by_its_link(driver, root)
        log_out(driver)
    print("web user files: ok")


if __name__ == "__main__":
    main(sys.argv[1])
