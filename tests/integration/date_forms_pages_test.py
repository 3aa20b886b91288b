"""The dates of a user's lists on the real server, read in headless
Chromium: one session shows every date in one form, the form of the
session's language, whatever language the account's own setting names.

Extension 41, whose own web language is German, has call records (one
missed, one answered) and two voice messages. 41 logs in twice: once
choosing English on the login page, once with its own language. On the
missed calls, both lists of the call log and the mailbox, the English
session shows month/day ("12/30 14:05"), the German one day.month
("30.12 14:05") of the same times, and neither shows the other's form;
the status page's date and uptime of the system administrator follow the
same rule with the year (2026/12/30, 30.12.2026). Every wait is bounded."""

import os
import re
import sys
import tempfile
import time

from tarvelo_harness import check, running_server, write_binary_table, write_table
from web_login_test import admin_password, browser, console_errors, wait_until

DOMAIN = "demo.test"
WEB_PASS = "user-Pass-41x"
# Times a day and more apart, so that their days differ and a swapped day
# and month shows.
NOW = int(time.time())
MISSED = NOW - 86400 * 2 - 3600
ANSWERED = NOW - 86400 * 3 - 7200
MESSAGES = [NOW - 86400 - 600, NOW - 86400 * 4 - 1200]
# Any date-like text: a long form of either language or a short one.
DATE = re.compile(r"\b\d{4}/\d{2}/\d{2}\b|\b\d{2}\.\d{2}\.\d{4}\b|\b\d{2}/\d{2}\b|\b\d{2}\.\d{2}\b")
SHORT = {"en": re.compile(r"^(\d{2})/(\d{2})$"), "de": re.compile(r"^(\d{2})\.(\d{2})$")}
LONG = {"en": re.compile(r"^(\d{4})/(\d{2})/(\d{2})$"), "de": re.compile(r"^(\d{2})\.(\d{2})\.(\d{4})$")}


def write_accounts(root):
    write_table(root, "domains", {1: {"name": DOMAIN, "mb_prefix": "8", "camp_enabled": "false"}})
    write_table(root, "domain_alias", {1: {"domain": 1, "name": DOMAIN}, 2: {"domain": 1, "name": "localhost"}})
    write_table(root, "users", {1: {"alias": 1, "domain": 1, "type": "extensions", "id": 1},
                                2: {"alias": 2, "domain": 1, "type": "extensions", "id": 2}})
    write_table(root, "user_alias", {1: {"user": 1, "domain": 1, "name": "40"},
                                     2: {"user": 2, "domain": 1, "name": "41"}})
    write_table(root, "extensions", {1: {"password": "secret40", "first_name": "Ext40"},
                                     2: {"password": "secret41", "first_name": "Ext41", "web_pass": WEB_PASS,
                                         "lang_web": "de", "mb_pin": "2581"}})
    write_binary_table(root, "cdre", {
        1: {"u": "2", "d": "1", "f": "<sip:40@demo.test>", "t": "<sip:41@demo.test>", "s": str(ANSWERED),
            "c": str(ANSWERED + 2), "e": str(ANSWERED + 63)},
        2: {"u": "2", "d": "1", "f": "<sip:40@demo.test>", "t": "<sip:41@demo.test>", "s": str(MISSED),
            "e": str(MISSED + 20), "ct": "m"}})
    os.makedirs(os.path.join(root, "recordings"), exist_ok=True)
    messages = {}
    for row, start in enumerate(MESSAGES, start=1):
        name = "recordings/message%d.wav" % row
        with open(os.path.join(root, name), "wb") as f:
            f.write(b"RIFF\x24\x00\x00\x00WAVEfmt message")
        messages[row] = {"user": "2", "from": "sip:40@demo.test", "to": "sip:41@demo.test",
                         "start": "%d.250" % start, "duration": "7", "new": "true", "filename": name,
                         "callid": "message-%d@demo.test" % row}
    write_table(root, "messages", messages)


def log_in(driver, base, account, password, language, expect_page, login_type="auto"):
    """The login form filled as a person does, the language chosen in its
    box ("" keeps the account's own)."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select
    driver.delete_all_cookies()
    driver.get(base + "login.htm")
    wait_until(driver, lambda d: d.find_elements(By.ID, "login_form"), "the login form")
    driver.find_element(By.ID, "login_account").send_keys(account)
    driver.find_element(By.ID, "login_password").send_keys(password)
    Select(driver.find_element(By.ID, "lang")).select_by_value(language)
    Select(driver.find_element(By.ID, "login_type")).select_by_value(login_type)
    driver.find_element(By.ID, "login_submit").click()
    wait_until(driver, lambda d: d.current_url.split("?")[0].endswith("/" + expect_page),
               "the login leads to " + expect_page)


def open_page(driver, base, page):
    driver.get(base + page)
    wait_until(driver, lambda d: d.execute_script("return document.readyState") == "complete", page + " loads")
    check("{ssi" not in driver.page_source, "%s is filled" % page)
    check(not console_errors(driver), "%s: console errors %s" % (page, console_errors(driver)))


def table_dates(driver, table):
    """The first date-like text of each row of the table."""
    from selenium.webdriver.common.by import By
    dates = []
    for row in driver.find_elements(By.CSS_SELECTOR, "#%s tbody tr" % table):
        found = DATE.findall(row.text)
        if found:
            dates.append(found[0])
        check(len(found) <= 1, "%s: one date a row: %r" % (table, row.text))
    return dates


def day_and_month(language, text):
    match = SHORT[language].match(text)
    check(match, "a date of the %s session in its form: %r" % (language, text))
    first, second = match.groups()
    return (first, second) if language == "de" else (second, first)


def user_lists(driver, base, language):
    """Each list's dates, as (day, month) pairs, after checking that every
    one is in the session's form."""
    log_in(driver, base, "41@" + DOMAIN, WEB_PASS, "en" if language == "en" else "", "usr_index.htm")
    seen = {}
    for page, tables in (("usr_missed.htm", ["missed_calls"]), ("usr_callog.htm", ["missed_calls", "all_calls"]),
                         ("usr_mailbox.htm", ["mailbox"])):
        open_page(driver, base, page)
        for table in tables:
            dates = table_dates(driver, table)
            expected = {"missed_calls": 1, "all_calls": 1, "mailbox": len(MESSAGES)}[table]
            check(len(dates) == expected, "%s %s (%s): %d dates: %r" % (page, table, language, expected, dates))
            seen[page + "#" + table] = [day_and_month(language, d) for d in dates]
    return seen


def status_dates(driver, base, root, language):
    """The status page's date and the date before its uptime, in the long
    form of the language."""
    from selenium.webdriver.common.by import By
    log_in(driver, base, "admin", admin_password(root), language, "reg_index.htm", "system")
    open_page(driver, base, "reg_status.htm")
    texts = [driver.find_element(By.ID, "date").text, driver.find_element(By.ID, "uptime").text]
    for text in texts:
        found = DATE.findall(text)
        check(len(found) == 1 and LONG[language].match(found[0]),
              "the status page's date in the %s long form: %r" % (language, text))


def main(binary):
    with running_server(binary, prepare=write_accounts) as server:
        server.wait_for(r"^Table cdre: Finished reading 2 rows$", 30)
        base = "http://127.0.0.1:%d/" % server.http_port
        seen = {}
        with tempfile.TemporaryDirectory(prefix="tarvelo_date_forms_") as work:
            for language in ("en", "de"):
                driver = browser(os.path.join(work, "chromium_" + language))
                try:
                    seen[language] = user_lists(driver, base, language)
                    status_dates(driver, base, server.root, language)
                finally:
                    driver.quit()
        check(seen["en"] == seen["de"], "both sessions show the same days and months: %r" % seen)
    print("date_forms_pages: ok")


if __name__ == "__main__":
    main(sys.argv[1])
