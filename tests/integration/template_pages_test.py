"""Pages that show what the template commands give, in a real headless
Chromium on the real binary:

- the domain administrator's template editor links the reference of the
  template commands, which the server shows as plain text;
- the domain settings offer the phones' dial plans, and the one chosen is
  stored and shown chosen again;
- the dial plan editor shows the plan's name and scope;
- the bulk change of accounts offers the kinds of account and, for the
  kind chosen, its columns to pick from; the change lands in the row;
- a user's status page says do-not-disturb is on and counts the phone
  that registered;
- the system administrator's status page shows the server's clock and,
  after the logging page switched on the extended status, the table
  sizes after the uptime, among them the own addresses chosen for the
  peers (a trunk registers at sipp), which saving the IP settings empties; the configuration backup
  page shows the
  configuration as text; the system's template editor links the
  reference as well.
Every page is filled, without a console error. Every wait is bounded."""

import os
import re
import sys
import tempfile

from buttons_phone import ButtonPhone
from tarvelo_harness import check, temporary_root, write_table
from web_ajax_upload_test import request
from web_login_test import admin_password, log_in, served_browser, visit, wait_until
from web_trunk_pages_test import Carrier

DOMAIN = "example.test"
ADMIN, ADMIN_PASS = "40", "dom-Admin-Pass-40"
USER, USER_PASS, USER_SIP = "41", "user-Pass-41", "x7#Kq9!mZ2$v41"
ALLOWED = []


def write_accounts(root):
    write_table(root, "domains", {1: {"name": DOMAIN}})
    write_table(root, "domain_alias", {1: {"domain": "1", "name": DOMAIN}})
    write_table(root, "users", {1: {"alias": "1", "type": "extensions", "domain": "1", "id": "1"},
                                2: {"alias": "2", "type": "extensions", "domain": "1", "id": "2"},
                                3: {"alias": "3", "type": "hunts", "domain": "1", "id": "1"}})
    write_table(root, "user_alias", {1: {"user": "1", "domain": "1", "name": ADMIN},
                                     2: {"user": "2", "domain": "1", "name": USER},
                                     3: {"user": "3", "domain": "1", "name": "600"}})
    write_table(root, "extensions", {1: {"web_pass": ADMIN_PASS, "admin": "true"},
                                     2: {"web_pass": USER_PASS, "password": USER_SIP, "dnd": "true"}})
    write_table(root, "hunts", {1: {"display": "Sales"}})
    write_table(root, "dial_plan", {1: {"name": "Office", "domain": "1", "global": "false"}})


def write_trunk(root, port):
    """A trunk that registers at sipp: the REGISTERs the system sends there
    make it choose its own address toward that peer."""
    write_table(root, "trunks", {1: {"name": "Carrier", "domain": "1", "type": "register",
                                     "reg_registrar": "127.0.0.1:%d" % port, "reg_account": "4711",
                                     "reg_user": "4711", "reg_pass": "carrier-Pass-1"}})


def row_text(root, table, row):
    with open(os.path.join(root, table, "%d.xml" % row)) as f:
        return f.read()


def check_reference_link(driver, base, port, editor):
    from selenium.webdriver.common.by import By
    visit(driver, base, editor)
    link = driver.find_element(By.ID, "reference_link")
    check(link.get_attribute("href") == base + "templates.md" and link.text,
          "%s links the reference: %r" % (editor, link.get_attribute("href")))
    status, _, head, body = request(port, "GET", "/templates.md", cookie=driver.get_cookie("session")["value"])
    check(status == 200 and head.get("content-type", "").startswith("text/plain"),
          "the reference is plain text: %s %r" % (status, head))
    text = body.decode()
    check(text.startswith("# Page templates: the commands") and "| `dialed` |" in text and "| `li` |" in text,
          "the reference lists the commands: %r" % text[:300])


def domain_pages(driver, base, port, root):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select
    log_in(driver, base, ADMIN + "@" + DOMAIN, ADMIN_PASS, expect_page="dom_index.htm")
    check_reference_link(driver, base, port, "dom_texts.htm")

    # The phones' dial plan of the domain.
    visit(driver, base, "dom_settings.htm")
    plans = Select(driver.find_element(By.ID, "dp"))
    values = [o.get_attribute("value") for o in plans.options]
    check(values[0] == "" and "default" in values and "nanpa" in values, "the dial plans offered: %r" % values)
    check(plans.options[0].text == "The system's default plan", "the empty choice: %r" % plans.options[0].text)
    plans.select_by_value("nanpa")
    driver.find_element(By.ID, "editdomain").click()
    wait_until(driver, lambda d: d.find_elements(By.ID, "action_result"), "the domain settings are saved")
    wait_until(driver, lambda d: "<dp>nanpa</dp>" in row_text(root, "domains", 1), "the stored dial plan")
    visit(driver, base, "dom_settings.htm")
    chosen = Select(driver.find_element(By.ID, "dp")).first_selected_option.get_attribute("value")
    check(chosen == "nanpa", "the stored dial plan is chosen: %r" % chosen)

    # The dial plan editor names its plan.
    visit(driver, base, "dom_dialplans.htm")
    driver.find_element(By.LINK_TEXT, "Office").click()
    wait_until(driver, lambda d: d.find_elements(By.ID, "plan_name"), "the dial plan editor")
    name = driver.find_element(By.ID, "plan_name").get_attribute("value")
    check(name == "Office", "the plan's name in its editor: %r" % name)
    check("{ssi" not in driver.page_source, "the editor is filled")

    # The bulk change: the kind of account, then one of its columns.
    visit(driver, base, "dom_bulk_update.htm")
    kinds = Select(driver.find_element(By.ID, "tbls"))
    values = [o.get_attribute("value") for o in kinds.options]
    check(values == ["", "extensions", "acds", "attendants", "hunts", "hoots", "conferences", "orbits", "ivrnodes",
                     "srvflags"], "the kinds of account: %r" % values)
    check(driver.find_element(By.ID, "col_names").tag_name == "input", "no kind chosen: the column is typed")
    kinds.select_by_value("hunts")
    columns = Select(driver.find_element(By.ID, "col_names"))
    names = [o.get_attribute("value") for o in columns.options]
    check(names[0] == "" and "display" in names and "moh" in names, "the hunt groups' columns: %r" % names)
    kinds.select_by_value("srvflags")
    check(driver.find_element(By.ID, "col_names").tag_name == "input", "the service flags' column is typed")
    kinds.select_by_value("hunts")
    Select(driver.find_element(By.ID, "col_names")).select_by_value("display")
    driver.find_element(By.ID, "range_value").send_keys("*")
    driver.find_element(By.ID, "val").send_keys("Support")
    driver.find_element(By.ID, "bulkupdate").click()
    wait_until(driver, lambda d: "<display>Support</display>" in row_text(root, "hunts", 1), "the changed hunt group")
    driver.delete_all_cookies()


def user_page(driver, base, sip_port):
    from selenium.webdriver.common.by import By
    phone = ButtonPhone(sip_port, USER, USER_SIP, DOMAIN)
    try:
        phone.register()
        log_in(driver, base, USER + "@" + DOMAIN, USER_PASS)
        visit(driver, base, "usr_status.htm")
        dnd = driver.find_element(By.ID, "dnd_state").text
        check(dnd == "on", "do-not-disturb as the user's status shows it: %r" % dnd)
        count = driver.find_element(By.ID, "num_regs").text
        check(count == "1", "the user's registered phones: %r" % count)
    finally:
        phone.close()
    driver.delete_all_cookies()


def system_pages(driver, base, port, password, carrier):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select
    # With one domain the administrator starts on its pages.
    log_in(driver, base, "admin", password, expect_page="dom_index.htm")
    check_reference_link(driver, base, port, "reg_texts.htm")
    visit(driver, base, "reg_status.htm")
    clock = driver.find_element(By.ID, "date").text
    # In the session's one date form: an English session's year/month/day.
    check(re.fullmatch(r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d", clock), "the server's clock: %r" % clock)
    check(not driver.find_elements(By.CSS_SELECTOR, "#uptime pre"), "no extended status yet")

    visit(driver, base, "reg_logging.htm")
    Select(driver.find_element(By.ID, "extended_status")).select_by_value("true")
    driver.find_element(By.ID, "save").click()
    wait_until(driver, lambda d: d.find_elements(By.ID, "action_result"), "the logging settings are saved")
    chosen = Select(driver.find_element(By.ID, "extended_status")).first_selected_option.get_attribute("value")
    check(chosen == "true", "the extended status is chosen: %r" % chosen)
    # The trunk registered for an hour: nothing chooses an address anew meanwhile.
    carrier.wait("REGISTER", 2, "the trunk registers")
    cached = own_addresses_cached(driver, base)
    check(cached > 0, "the trunk's registration chose an own address: %d" % cached)

    # Saving the IP settings makes the system choose its own addresses anew.
    visit(driver, base, "reg_ip.htm")
    driver.find_element(By.ID, "save").click()
    wait_until(driver, lambda d: d.find_elements(By.ID, "action_result"), "the IP settings are saved")
    check(own_addresses_cached(driver, base) == 0, "the own addresses are chosen anew after the save")

    visit(driver, base, "reg_config.htm")
    driver.find_element(By.CSS_SELECTOR, "#config_text summary").click()
    wait_until(driver, lambda d: d.find_element(By.ID, "config_xml").is_displayed(), "the configuration as text")
    text = driver.find_element(By.ID, "config_xml").text
    check(DOMAIN in text and "Office" in text and text.lstrip().startswith("<"),
          "the configuration as text: %r" % text[:300])


def own_addresses_cached(driver, base):
    """The count of the own-address cache in the extended status."""
    from selenium.webdriver.common.by import By
    visit(driver, base, "reg_status.htm")
    tables = driver.find_elements(By.CSS_SELECTOR, "#uptime pre")
    check(tables and tables[0].text.strip(), "the extended status after the uptime: %r" % driver.page_source[:800])
    match = re.search(r"^ip_adr_cache: (\d+)$", tables[0].text, re.M)
    check(match, "the extended status counts the own addresses: %r" % tables[0].text)
    return int(match.group(1))


def main(binary):
    with temporary_root() as root, tempfile.TemporaryDirectory(prefix="carrier_") as work:
        write_accounts(root)
        carrier = Carrier(work)
        # The own address toward the loopback peers comes from the routing
        # list, which the system keeps once chosen.
        settings = {"ip_routing_list": "127.0.0.0/255.0.0.0/127.0.0.1"}
        try:
            write_trunk(root, carrier.port)
            with served_browser(binary, settings, root=root, allowed=ALLOWED) as (server, driver, base):
                domain_pages(driver, base, server.http_port, root)
                user_page(driver, base, server.ports["sip"])
                system_pages(driver, base, server.http_port, admin_password(root), carrier)
        finally:
            carrier.stop()
    print("template pages: ok")


if __name__ == "__main__":
    main(sys.argv[1])
