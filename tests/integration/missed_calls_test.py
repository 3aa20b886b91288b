"""Calls that rang an extension unanswered and then went on are missed
calls of that extension, on the real server with sipp phones and in the
user's pages in a headless Chromium:

- extension 41 has two phones and forwards on no answer to 42 after two
  seconds: 40 calls 41, both phones ring, both get a CANCEL that does not
  say the call was completed elsewhere (so each phone lists it as missed),
  and 42 answers;
- extension 43's phone is busy and 43 forwards on busy to 42, which
  answers.
41's and 43's "Missed calls" and the missed calls of their "Call log" list
the call from 40 once; 42's call log lists both calls as taken, and 42 has
no missed call. Every wait is bounded."""

import os
import shutil
import sys
import tempfile
import time

from call_log_pages_test import click_menu, list_rows
from cdr_calls_test import table_rows
from extension_outcomes_test import Phone, bye, place
from group_calls_test import run_with_phones, write_group_accounts
from tarvelo_harness import check, progress_scale
from trunk_calls_test import set_columns
from web_login_test import browser, log_in, log_out

DOMAIN = "demo.test"
NAMES = ["40", "41", "42", "43"]
USER_PASS = "user-Pass-4x1"
ALLOWED = [r"^Could not find a trunk \(\d+ trunks\)$", r"^Attendant: Timeout \((extension|noanswer|mailbox)\)$"]


def row(name):
    return NAMES.index(name) + 1


def write_accounts(root):
    write_group_accounts(root, NAMES, [])
    set_columns(root, "domains", 1, camp_enabled="false", lang_web="en")
    for name in NAMES:
        set_columns(root, "extensions", row(name), web_pass=USER_PASS)
    set_columns(root, "extensions", row("41"), cfn="42", cfn_timeout="2")
    set_columns(root, "extensions", row("43"), cfb="42")


def answered_elsewhere(sip_port, phones, target, scenario, extra_phones=()):
    ringing = [phones[target]] + list(extra_phones)
    for phone in ringing:
        phone.start(scenario)
    phones["42"].start("device_answers")
    code, reason, caller, final = place(sip_port, target, seconds=20)
    try:
        check(code == 200, "the call to %s answered at 42: %d %s" % (target, code, reason))
        time.sleep(0.3)
        bye(caller, final)
    finally:
        caller.close()
    for phone in ringing:
        phone.finish("a phone of %s" % target)
    phones["42"].finish("42, the forward target of %s" % target)
    return ringing


def wait_for_records(root, count):
    deadline = time.time() + 15 * progress_scale()
    while time.time() < deadline:
        if len(table_rows(root, "cdre")) >= count:
            return
        time.sleep(0.1)
    check(False, "the call records: %r" % table_rows(root, "cdre"))


def lists_of(driver, base, name):
    log_in(driver, base, "%s@%s" % (name, DOMAIN), USER_PASS, expect_page="usr_index.htm")
    click_menu(driver, "menu_missed", "usr_missed.htm")
    missed = list_rows(driver, "missed_calls")
    click_menu(driver, "menu_callog", "usr_callog.htm")
    logged_missed = list_rows(driver, "missed_calls")
    taken = list_rows(driver, "all_calls")
    log_out(driver)
    return missed, logged_missed, taken


def main(binary):
    def cases(root, sip_port, phones, server):
        work = tempfile.mkdtemp(prefix="tarvelo_missed_")
        second = Phone(work, sip_port, "41", "reg41b")
        try:
            rung = answered_elsewhere(sip_port, phones, "41", "dialog_callee_no_answer", [second])
            for number, phone in enumerate(rung, start=1):
                cancels = phone.received("CANCEL")
                check(len(cancels) == 1, "41's phone %d got CANCEL %r" % (number, cancels))
                check("completed elsewhere" not in cancels[0].lower(),
                      "41's phone %d is told the call was taken elsewhere: %r" % (number, cancels[0]))
            answered_elsewhere(sip_port, phones, "43", "dialog_callee_busy")
        finally:
            second.stop()
            shutil.rmtree(work, ignore_errors=True)
        # 40's two dialled records, 41's and 43's missed ones, 42's two taken.
        wait_for_records(root, 6)
        rows = table_rows(root, "cdre").values()
        missed_of = {name: [r for r in rows if r.get("u") == str(row(name)) and r.get("ct") == "m"]
                     for name in ("41", "42", "43")}
        check([len(missed_of[n]) for n in ("41", "42", "43")] == [1, 0, 1],
              "missed records of 41, 42, 43: %r" % missed_of)
        with tempfile.TemporaryDirectory(prefix="tarvelo_missed_web_") as browser_work:
            driver = browser(os.path.join(browser_work, "chromium"))
            try:
                base = "http://127.0.0.1:%d/" % server.http_port
                for name in ("41", "43"):
                    missed, logged, _ = lists_of(driver, base, name)
                    check(len(missed) == 1 and "40" in missed[0], "%s's missed calls: %r" % (name, missed))
                    check(logged == missed, "%s's call log's missed calls: %r, not %r" % (name, logged, missed))
                missed, logged, taken = lists_of(driver, base, "42")
                check(not missed and not logged, "42's missed calls: %r %r" % (missed, logged))
                check(len(taken) == 2 and all("40" in r for r in taken), "42's taken calls: %r" % taken)
            finally:
                driver.quit()

    run_with_phones(binary, write_accounts, ("41", "42", "43"), cases, ALLOWED)
    print("missed_calls: ok")


if __name__ == "__main__":
    main(sys.argv[1])
