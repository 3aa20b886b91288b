"""A user's new mailbox PIN from the own mailbox page takes the rule the
phone's dialogue applies, on the real binary in a real headless Chromium:
extension 41 types "0000" and then "1" and saves, and each time the page
says why the PIN was not changed and what to choose instead, while the
stored PIN stays; "2580" is then saved. Extension 42, whose pages are in
German, gets the same refusals in German. Every wait is bounded."""

import os
import sys

from tarvelo_harness import check, write_table
from web_login_test import console_errors, log_in, log_out, served_browser, wait_until
from web_user_files_test import column, loaded

DOMAIN = "office.test"
PASSWORDS = {"41": "user-Pass-41x", "42": "user-Pass-42y"}
OLD_PIN = "9753"
DICT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "webfiles", "files", "dict.txt")


def texts(word):
    """The English and the German text of a dictionary word."""
    with open(DICT, encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if len(fields) >= 4 and fields[1] == word:
                return fields[2], fields[3]
    raise AssertionError("no dictionary word " + word)


def write_root(root):
    write_table(root, "domains", {1: {"name": DOMAIN}})
    write_table(root, "domain_alias", {1: {"domain": "1", "name": DOMAIN}})
    write_table(root, "users", {n: {"alias": str(n), "type": "extensions", "domain": "1", "id": str(n)}
                                for n in (1, 2)})
    write_table(root, "user_alias", {1: {"user": "1", "domain": "1", "name": "41"},
                                     2: {"user": "2", "domain": "1", "name": "42"}})
    write_table(root, "extensions", {1: {"web_pass": PASSWORDS["41"], "mb_pin": OLD_PIN},
                                     2: {"web_pass": PASSWORDS["42"], "mb_pin": OLD_PIN, "lang_web": "de"}})


def save_pin(driver, pin):
    """Types the PIN on the mailbox page and saves; the page's message
    (its id and text)."""
    from selenium.webdriver.common.by import By
    driver.find_element(By.ID, "menu_mailbox").click()
    wait_until(driver, lambda d: d.current_url.endswith("/usr_mailbox.htm") and d.find_elements(By.ID, "mb_pin"),
               "the user's mailbox page")
    loaded(driver)
    driver.find_element(By.ID, "mb_pin").send_keys(pin)
    old = driver.find_element(By.TAG_NAME, "html")
    driver.find_element(By.ID, "save_mailbox").click()
    wait_until(driver, lambda d: d.find_element(By.TAG_NAME, "html").id != old.id, "the page after saving")
    loaded(driver)
    for shown in ("form_error", "form_saved"):
        found = driver.find_elements(By.ID, shown)
        if found:
            return shown, found[0].text.strip()
    return None, driver.page_source[:2000]


def refusals(driver, root, row, language, tries):
    for pin, word in tries:
        shown, text = save_pin(driver, pin)
        expected = texts("form_error_" + word)[language]
        check(shown == "form_error" and text == expected,
              "%r is refused with %r: %r %r" % (pin, expected, shown, text))
        check(column(root, "extensions", row, "mb_pin") == OLD_PIN, "%r left the PIN as it was" % pin)


def main(binary):
    with served_browser(binary, prepare=write_root) as (server, driver, base):
        root = server.root
        log_in(driver, base, "41@" + DOMAIN, PASSWORDS["41"], expect_page="usr_index.htm")
        loaded(driver)
        refusals(driver, root, 1, 0, [("0000", "pin_trivial"), ("1", "pin_short")])
        shown, text = save_pin(driver, "2580")
        check(shown == "form_saved", "a good PIN is saved: %r %r" % (shown, text))
        check(column(root, "extensions", 1, "mb_pin") == "2580", "the new PIN is stored")
        check(not console_errors(driver), "console errors %s" % console_errors(driver))
        log_out(driver)
        log_in(driver, base, "42@" + DOMAIN, PASSWORDS["42"], expect_page="usr_index.htm")
        loaded(driver)
        refusals(driver, root, 2, 1, [("0000", "pin_trivial"), ("12", "pin_short")])
        log_out(driver)
    print("web user pin: ok")


if __name__ == "__main__":
    main(sys.argv[1])
