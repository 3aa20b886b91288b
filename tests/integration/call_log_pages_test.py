"""A user's call lists and the call history on the real server, read in a
headless Chromium as a person clicks through the menus:

- a sipp phone registers as extension 41; a python caller as 40 calls hunt
  group 500, whose only stage rings 41 until the group gives up (486), and
  then calls 41 directly, whose phone rings until the call goes on to 41's
  mailbox, where the caller hangs up. 41's "Missed calls" and the missed
  calls of its "Call log" list both calls, from 40;
- the call history of the domain (whose language is English) and of the
  system (German) shows the direction of a trunk record as a word and its
  quality as the MOS (4.1), not the stored letter and MOS x 10, in the
  language of the administrator's session: English for a browser that
  asks for English, German for one that asks for German.
Every wait is bounded."""

import os
import sys
import tempfile
import time

from cdr_calls_test import table_rows
from extension_outcomes_test import call_to_mailbox, place
from group_calls_test import run_with_phones, write_group_accounts
from tarvelo_harness import check, wait_condition, write_binary_table
from trunk_calls_test import add_row, set_columns
from web_login_test import admin_password, browser, log_in, wait_until

DOMAIN = "demo.test"
NAMES = ["40", "41"]
USER_PASS = "user-Pass-41x"
GROUPS = {"500": {"st1_ext": "41", "st1_dur": "2"}}
ALLOWED = [r"^Could not find a trunk \(\d+ trunks\)$", r"^Attendant: Timeout \((extension|noanswer|mailbox)\)$",
           r"^Hunt: Last stage, no destination$"]
# Two trunk records: (direction, stored quality) -> what the history shows.
RECORDS = [("I", "41"), ("O", "NR")]
SHOWN = {"en": [("Incoming", "4.1"), ("Outgoing", "NR")], "de": [("Ankommend", "4.1"), ("Abgehend", "NR")]}


def write_accounts(root):
    write_group_accounts(root, NAMES, [("hunts", GROUPS)])
    # 41 has a mailbox that takes its calls after two seconds of ringing;
    # no callback is offered instead.
    set_columns(root, "extensions", 2, mb_enable="", mb_timeout="2", web_pass=USER_PASS)
    set_columns(root, "domains", 1, camp_enabled="false", lang_web="en")
    # A second domain: the administrator chooses one.
    add_row(root, "domains", 2, {"name": "branch.test"})
    add_row(root, "domain_alias", 3, {"domain": "2", "name": "branch.test"})
    now = int(time.time())
    rows = {}
    for number, (direction, mos) in enumerate(RECORDS, start=1):
        start = now - 600 + 100 * number
        rows[number] = {"d": "1", "s": "%d.250" % start, "c": "%d.500" % (start + 2), "e": "%d.100" % (start + 30),
                        "f": "<sip:+4930111@%s>" % DOMAIN, "t": "<sip:41@%s>" % DOMAIN, "o": direction,
                        "cid": "record-%d@carrier" % number, "mos": mos, "tc": "PCMU"}
    write_binary_table(root, "cdrt", rows)


def calls(sip_port, phones, server):
    # The group rings 41 for its stage's two seconds and then gives up.
    phones["41"].start("dialog_callee_no_answer")
    code, reason, caller, _ = place(sip_port, "500", seconds=20)
    caller.close()
    phones["41"].finish("the group's member")
    check(code == 486, "the unanswered group call: %d %s" % (code, reason))

    # 41 rings for two seconds; then its mailbox answers the caller.
    call_to_mailbox(sip_port, phones["41"], server, "the phone of the mailbox's owner")

def wait_for_records(root):
    """Until the calls' records are stored: 40's and the two missed calls
    of 41 that its lists show."""
    def stored():
        rows = table_rows(root, "cdre").values()
        return any(r.get("u") == "1" for r in rows) and \
            sum(1 for r in rows if r.get("u") == "2" and r.get("ct") == "m") >= 2
    wait_condition("the records of 40's call and 41's two missed calls", stored, 15, 0.1)


def list_rows(driver, table):
    from selenium.webdriver.common.by import By
    return [r.text for r in driver.find_elements(By.CSS_SELECTOR, "#%s tbody tr" % table)]


def click_menu(driver, link, page):
    from selenium.webdriver.common.by import By
    driver.find_element(By.ID, link).click()
    wait_until(driver, lambda d: d.current_url.split("?")[0].endswith("/" + page), "the menu leads to " + page)
    wait_until(driver, lambda d: d.execute_script("return document.readyState") == "complete", page + " loads")


def user_pages(driver, base):
    log_in(driver, base, "41@" + DOMAIN, USER_PASS, expect_page="usr_index.htm")
    click_menu(driver, "menu_missed", "usr_missed.htm")
    missed = list_rows(driver, "missed_calls")
    check(len(missed) == 2 and all("40" in row for row in missed),
          "41's missed calls are the group's call and the call that went to its mailbox: %r" % missed)
    click_menu(driver, "menu_callog", "usr_callog.htm")
    logged = list_rows(driver, "missed_calls")
    check(logged == missed, "the call log's missed calls: %r, not %r" % (logged, missed))
    click_menu(driver, "logout", "login.htm")


def history_cells(driver):
    from selenium.webdriver.common.by import By
    rows = driver.find_elements(By.CSS_SELECTOR, "#call_history tbody tr")
    return [(r.find_element(By.CSS_SELECTOR, "td.dir").text, r.find_element(By.CSS_SELECTOR, "td.mos").text)
            for r in rows]


def history_pages(driver, base, root, language):
    """Both histories in the session's language, whatever the system's and
    the domain's are."""
    from selenium.webdriver.common.by import By
    driver.delete_all_cookies()
    log_in(driver, base, "admin", admin_password(root), expect_page="reg_index.htm")
    click_menu(driver, "menu_callog", "reg_callog.htm")
    # Newest first.
    check(history_cells(driver) == SHOWN[language][::-1], "the system's call history: %r" % history_cells(driver))
    driver.get(base + "reg_domains.htm")
    wait_until(driver, lambda d: d.find_elements(By.LINK_TEXT, DOMAIN), "the domain list")
    driver.find_element(By.LINK_TEXT, DOMAIN).click()
    wait_until(driver, lambda d: d.current_url.endswith("/dom_accounts.htm"), "the domain's account list")
    click_menu(driver, "menu_callog", "dom_callog.htm")
    check(history_cells(driver) == SHOWN[language][::-1], "the domain's call history: %r" % history_cells(driver))


def main(binary):
    def settings_of(settings):
        settings["language_web"] = "de"

    def cases(root, sip_port, phones, server):
        server.wait_for(r"^Table cdrt: Finished reading %d rows$" % len(RECORDS), 30)
        calls(sip_port, phones, server)
        wait_for_records(root)
        with tempfile.TemporaryDirectory(prefix="tarvelo_call_log_") as work:
            driver = browser(os.path.join(work, "chromium"))
            try:
                base = "http://127.0.0.1:%d/" % server.http_port
                user_pages(driver, base)
                history_pages(driver, base, root, "en")
            finally:
                driver.quit()
            driver = browser(os.path.join(work, "chromium_de"), "de")
            try:
                history_pages(driver, base, root, "de")
            finally:
                driver.quit()

    run_with_phones(binary, write_accounts, ("41",), cases, ALLOWED, settings_of=settings_of)
    print("call_log_pages: ok")


if __name__ == "__main__":
    main(sys.argv[1])
