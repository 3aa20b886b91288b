"""The night service of a clock-driven service flag switched by hand, on
the real binary with sipp phones and a headless Chromium: flag 701 keeps
office hours all day, every day, so its clock says day service, and hunt
group 500 rings 42 by day and sends its calls to 41 while 701 is on. A
call from 40 reaches 42. The domain administrator opens the flag from the
account list, ticks its state and saves: the account list now shows the
flag "Set", and the next call to 500 reaches the night destination 41, as
the page says. Every wait is bounded."""

import os
import sys
import tempfile

from cdr_calls_test import table_rows
from extension_outcomes_test import bye
from group_calls_test import run_with_phones, write_group_accounts
from received_media_test import write_phone_pcap
from rtp_peer import RtpPeer
from sip_ua import Caller, status
from tarvelo_harness import check, write_table
from trunk_calls_test import set_columns
from web_login_test import browser, console_errors, log_in, wait_until

DOMAIN = "demo.test"
NAMES = ["40", "41", "42", "49"]
ADMIN_PASS = "dom-Admin-Pass-49"
FLAG = "701"
GROUPS = {"500": {"st1_ext": "42", "st1_dur": "20", "flag": FLAG, "night": "41", "display": "Sales"}}
ALLOWED = [r"^Could not find a trunk \(\d+ trunks\)$"]
DAYS = ("sun", "mon", "tue", "wed", "thu", "fri", "sat")


def write_accounts(root):
    write_group_accounts(root, NAMES, [("hunts", GROUPS)])
    set_columns(root, "domains", 1, tz="GMT", camp_enabled="false")
    set_columns(root, "extensions", NAMES.index("49") + 1, admin="true", web_pass=ADMIN_PASS)
    # The flag after the group: user row 6, its own srvflags row 1. The
    # keep-alive run has seen the clock's day service.
    users = {n: {"alias": n, "domain": 1, "type": t, "id": i} for n, (t, i) in
             enumerate([("extensions", 1), ("extensions", 2), ("extensions", 3), ("extensions", 4), ("hunts", 1),
                        ("srvflags", 1)], start=1)}
    write_table(root, "users", users)
    write_table(root, "user_alias", {n: {"user": n, "domain": 1, "name": name} for n, name in
                                     enumerate(NAMES + ["500", FLAG], start=1)})
    flag = {"mode": "clock", "state": "false", "last": "false", "display": "Night switch"}
    flag.update({day: "0:00-24:00" for day in DAYS})
    write_table(root, "srvflags", {1: flag})


def answered_by(sip_port, phones, member, what):
    """40 calls 500; the member's phone answers; the caller ends the call."""
    peer = RtpPeer(tone=1000)
    phones[member].start("device_answers_media")
    caller = Caller(sip_port, user="40", password="secret40", domain=DOMAIN, sdp=peer.sdp())
    try:
        final = caller.call("500", seconds=15)
        check(final is not None and status(final) == 200, "%s: %r" % (what, caller.codes()))
        bye(caller, final)
        phones[member].finish(what)
    finally:
        caller.close()
        peer.stop()


def shown_state(driver, base):
    from selenium.webdriver.common.by import By
    driver.get(base + "dom_accounts.htm")
    wait_until(driver, lambda d: d.find_elements(By.PARTIAL_LINK_TEXT, "Night switch"), "the flag in the list")
    row = driver.find_element(By.PARTIAL_LINK_TEXT, "Night switch").find_element(By.XPATH, "./ancestor::tr")
    return row.find_element(By.CSS_SELECTOR, "td.status").text


def switch_by_hand(driver, base, root):
    from selenium.webdriver.common.by import By
    check(shown_state(driver, base) == "Clear", "the clock's day service is shown")
    driver.find_element(By.PARTIAL_LINK_TEXT, "Night switch").click()
    wait_until(driver, lambda d: d.find_elements(By.ID, "state"), "the flag's page")
    box = driver.find_element(By.ID, "state")
    check(not box.is_selected(), "the flag's page shows it off")
    box.click()
    driver.find_element(By.ID, "save").click()
    wait_until(driver, lambda d: table_rows(root, "srvflags").get("1.xml", {}).get("state") == "true",
               "the flag stored on")
    state = shown_state(driver, base)
    check(state == "Set", "the account list shows the flag switched by hand: %r" % state)
    check(not console_errors(driver), "console errors %s" % console_errors(driver))


def main(binary):
    for tool in ("chromium", "chromedriver"):
        if not __import__("shutil").which(tool):
            print("night flag: skipped, %s not installed" % tool)
            return

    def cases(root, sip_port, phones, server):
        base = "http://127.0.0.1:%d/" % server.http_port
        for phone in phones.values():
            write_phone_pcap(os.path.join(phone.work, "answer.pcap"))
        answered_by(sip_port, phones, "42", "by day the group rings 42")
        with tempfile.TemporaryDirectory(prefix="night_flag_") as work:
            driver = browser(os.path.join(work, "profile"))
            try:
                log_in(driver, base, "49@" + DOMAIN, ADMIN_PASS, expect_page="dom_index.htm")
                switch_by_hand(driver, base, root)
            finally:
                driver.quit()
        answered_by(sip_port, phones, "41", "the flag on: the night destination 41 answers")

    run_with_phones(binary, write_accounts, ("41", "42"), cases, ALLOWED)
    print("night flag: ok")


if __name__ == "__main__":
    main(sys.argv[1])
