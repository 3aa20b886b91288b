"""The office hours of an extension in a real headless Chromium: the hint
beside the Monday field says how 12:00AM reads (midnight, so that a range
ending at 12:00AM runs to the end of the day), and a range typed that way
is stored as typed and shown again. Every wait is bounded."""

import sys

from tarvelo_harness import check, wait_stored, write_table
from web_login_test import admin_password, log_in, served_browser, visit

DOMAIN = "example.test"
HOURS = "08:00AM-12:00PM 10:00PM-12:00AM"


def write_root(root):
    write_table(root, "domains", {1: {"name": DOMAIN}})
    write_table(root, "domain_alias", {1: {"domain": "1", "name": DOMAIN}})
    write_table(root, "users", {1: {"alias": "1", "type": "extensions", "domain": "1", "id": "1"}})
    write_table(root, "user_alias", {1: {"user": "1", "domain": "1", "name": "41"}})
    write_table(root, "extensions", {1: {"first_name": "Anna"}})


def main(binary):
    from selenium.webdriver.common.by import By
    with served_browser(binary, prepare=write_root, allowed=[r"^Could not find a trunk"]) as (server, driver, base):
        root = server.root
        log_in(driver, base, "admin", admin_password(root), expect_page="dom_index.htm")
        visit(driver, base, "dom_ext4.htm?id=1")
        field = driver.find_element(By.ID, "hours_mon")
        hint = field.find_element(By.XPATH, "following-sibling::span[@class='cNote']").text
        check("12:00AM is midnight" in hint and "10:00PM-12:00AM runs to the end of the day" in hint,
              "the hint says how 12:00AM reads: %r" % hint)
        field.clear()
        field.send_keys(HOURS)
        driver.find_element(By.ID, "save").click()
        wait_stored(root, "extensions", 1, "hours_mon", HOURS)
        visit(driver, base, "dom_ext4.htm?id=1")
        shown = driver.find_element(By.ID, "hours_mon").get_attribute("value")
        check(shown == HOURS, "the stored hours are shown again: %r" % shown)
    print("web office hours: ok")


if __name__ == "__main__":
    main(sys.argv[1])
