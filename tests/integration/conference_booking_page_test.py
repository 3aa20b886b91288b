"""Booking a conference on the real binary, as a person does in headless
Chromium: extension 41 opens "usr_conf.htm", picks the room from the list
of the domain's bookable rooms (the ad-hoc room is not offered), chooses
what happens when a moderator enters and when the last one leaves, fills
in the times and presses "Book". The stored booking names the room and
the two chosen policies, and the page's details row of the new booking
shows both choices in words. A ScheduleConference posted with curl books
the same room without policies: its row holds "no_mod" and "no_change".
Every wait is bounded."""

import os
import subprocess
import sys
import tempfile

from cdr_calls_test import table_rows
from tarvelo_harness import check, loopback_ports_settings, running_server, temporary_root, write_table
from web_ajax_upload_test import wait_until_served
from web_login_test import browser, console_errors, log_in, wait_until

DOMAIN = "demo.test"
WEB_PASS = "user-Pass-41x"


def write_accounts(root):
    write_table(root, "domains", {1: {"name": DOMAIN, "camp_enabled": "false"}})
    write_table(root, "domain_alias", {1: {"domain": 1, "name": DOMAIN}})
    write_table(root, "users", {1: {"alias": 1, "domain": 1, "type": "extensions", "id": 1},
                                2: {"alias": 2, "domain": 1, "type": "conferences", "id": 1},
                                3: {"alias": 3, "domain": 1, "type": "conferences", "id": 2}})
    write_table(root, "user_alias", {1: {"user": 1, "domain": 1, "name": "41"},
                                     2: {"user": 2, "domain": 1, "name": "800"},
                                     3: {"user": 3, "domain": 1, "name": "801"}})
    write_table(root, "extensions", {1: {"password": "secret41", "web_pass": WEB_PASS, "first_name": "Ann"}})
    write_table(root, "conferences", {1: {"name": "Board", "type": "scheduled", "length": "6"},
                                      2: {"name": "Corridor", "type": "adhoc", "length": "6"}})


def book_on_the_page(driver, base, root):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select
    driver.get(base + "usr_conf.htm")
    wait_until(driver, lambda d: d.find_elements(By.ID, "conference_form"), "the booking form")
    room = Select(driver.find_element(By.ID, "room"))
    check([o.text for o in room.options] == ["Board (800)"], "the rooms offered: %r" % [o.text for o in room.options])
    room.select_by_visible_text("Board (800)")
    enter = Select(driver.find_element(By.ID, "mod_enter"))
    check([o.get_attribute("value") for o in enter.options] == ["no_mod", "unmute_enter", "unmute_explicit"],
          "the entry policies: %r" % [o.text for o in enter.options])
    enter.select_by_visible_text("Muted until a moderator enters")
    leave = Select(driver.find_element(By.ID, "mod_exit"))
    check([o.get_attribute("value") for o in leave.options] == ["no_change", "mute_all", "hangup_all"],
          "the exit policies: %r" % [o.text for o in leave.options])
    leave.select_by_visible_text("Hang up everyone")
    for field, value in (("conf_name", "Planning"), ("conf_date", "12/30/2030"), ("conf_start", "10:00"),
                         ("conf_end", "11:00")):
        driver.find_element(By.ID, field).send_keys(value)
    driver.find_element(By.ID, "conf_submit").click()
    wait_until(driver, lambda d: d.find_elements(By.ID, "conferences") and
               "Planning" in d.find_element(By.ID, "conferences").text, "the booking is listed")
    rows = table_rows(root, "schedules")
    check(len(rows) == 1, "one booking: %r" % rows)
    row_file, row = list(rows.items())[0]
    check(row.get("id") == "2" and row.get("moderator") == "1" and row.get("mod_enter") == "unmute_enter" and
          row.get("mod_exit") == "hangup_all", "the stored booking: %r" % row)
    number = row_file.split(".")[0]
    listed = [r for r in driver.find_elements(By.CSS_SELECTOR, "#conferences tbody tr") if "Planning" in r.text][0]
    listed.find_element(By.CSS_SELECTOR, "img[onclick*='conf_%s']" % number).click()
    details = driver.find_element(By.ID, "conf_" + number)
    wait_until(driver, lambda d: details.is_displayed(), "the booking's details open")
    check("Muted until a moderator enters" in details.text and "Hang up everyone" in details.text,
          "the details show the chosen policies: %r" % details.text)
    check(not console_errors(driver), "usr_conf.htm: console errors %s" % console_errors(driver))
    return row_file


def book_by_soap(port, root, booked_before):
    document = ("<Envelope><Body><ScheduleConference><Extension>41</Extension><Domain>%s</Domain><Room>800</Room>"
                "<Date>12/31/2030</Date><StartTime>9:00</StartTime><EndTime>9:30</EndTime>"
                "<Participants>41</Participants><Name>Review</Name></ScheduleConference></Body></Envelope>" % DOMAIN)
    answer = subprocess.run(["curl", "-s", "--max-time", "30", "-H", "Content-Type: text/xml", "--data-binary",
                             document, "http://127.0.0.1:%d/soap" % port], capture_output=True, timeout=60)
    check(answer.returncode == 0 and b"ScheduleConferenceResponse" in answer.stdout, "ScheduleConference: %r" %
          answer.stdout)
    rows = {k: v for k, v in table_rows(root, "schedules").items() if k != booked_before}
    check(len(rows) == 1, "one more booking: %r" % rows)
    row = list(rows.values())[0]
    check(row.get("id") == "2" and row.get("mod_enter") == "no_mod" and row.get("mod_exit") == "no_change",
          "the SOAP booking has no policies: %r" % row)


def main(binary):
    for tool in ("chromium", "chromedriver", "curl"):
        if not __import__("shutil").which(tool):
            print("conference booking page: skipped, %s not installed" % tool)
            return
    with temporary_root() as root, tempfile.TemporaryDirectory(prefix="conf_booking_") as work:
        write_accounts(root)
        settings, ports = loopback_ports_settings()
        with running_server(binary, root=root, ports=(settings, ports)) as server:
            driver = None
            try:
                wait_until_served(server.http_port)
                base = "http://127.0.0.1:%d/" % server.http_port
                driver = browser(os.path.join(work, "profile"))
                log_in(driver, base, "41@" + DOMAIN, WEB_PASS, expect_page="usr_index.htm")
                booked = book_on_the_page(driver, base, root)
                book_by_soap(server.http_port, root, booked)
            finally:
                if driver:
                    driver.quit()
    print("conference booking page: ok")


if __name__ == "__main__":
    main(sys.argv[1])
