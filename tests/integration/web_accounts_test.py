"""The administrator's account work in a real headless Chromium: log in,
open the domain from the domain list, create the extensions 55 and 56 in
the account form, set 55's SIP password in its editor and see both in the
account list; a real baresip phone registers as 55 with that password and
the list shows "1 Regs"; 56 is deleted from the list and its row files
are gone. Every page is filled, has no console errors, and every file it
references (images, scripts, styles) is served; a screenshot of each is
kept in the build tree (test-artefacts/web_accounts next to the binary).
Every wait is bounded."""

import os
import re
import sys
import tempfile
from html.parser import HTMLParser

from tarvelo_harness import check, running_server, temporary_root, wait_condition, write_table
from web_ajax_upload_test import request, wait_until_served
from web_login_test import admin_password, browser, console_errors, log_in, wait_until
import baresip_phone

DOMAIN = "example.test"
SIP_PASSWORD = "Sip-Pass-55-x9K"
# Account creation reports to the configuration log at its first level.
ALLOWED = [r"Create User: "]


class references(HTMLParser):
    """The files a page loads: images, scripts and style sheets."""

    def __init__(self):
        super().__init__()
        self.found = set()

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag in ("img", "script") and a.get("src"):
            self.found.add(a["src"])
        if tag == "link" and a.get("href"):
            self.found.add(a["href"])


def check_shown(driver, port, cookie, page, artefacts, heading):
    from selenium.webdriver.common.by import By
    wait_until(driver, lambda d: d.current_url.split("?")[0].endswith("/" + page), "the browser shows " + page)
    text = driver.page_source
    check(heading in driver.find_element(By.TAG_NAME, "h1").text, "%s: its heading %r" % (page, text[:300]))
    check("{ssi" not in text and "{lng" not in text, "%s is filled: %r" % (page, text[:600]))
    check(not console_errors(driver), "%s: console errors %s" % (page, console_errors(driver)))
    parser = references()
    parser.feed(text)
    for name in parser.found:
        status, _, _, _ = request(port, "GET", "/" + name, cookie=cookie)
        check(status == 200, "%s references %s, answered %d" % (page, name, status))
    driver.save_screenshot(os.path.join(artefacts, page.replace(".htm", ".png")))


def account_of(root, name):
    """The users row and type row of the account whose alias is the name,
    from the files the server wrote."""
    folder = os.path.join(root, "user_alias")
    for entry in os.listdir(folder):
        if not entry.endswith(".xml"):
            continue
        text = open(os.path.join(folder, entry)).read()
        if "<name>%s</name>" % name in text:
            user = re.search(r"<user>(\d+)</user>", text).group(1)
            row = open(os.path.join(root, "users", user + ".xml")).read()
            return int(user), int(re.search(r"<id>(\d+)</id>", row).group(1)), entry
    return None


def row_of(driver, name):
    from selenium.webdriver.common.by import By
    for row in driver.find_elements(By.CSS_SELECTOR, "#account_list tbody tr"):
        if row.find_element(By.CSS_SELECTOR, "td.account").text.strip() == name:
            return row
    return None


def browser_flow(root, port, sip_port, password, artefacts):
    from selenium.webdriver.common.by import By
    base = "http://127.0.0.1:%d/" % port
    with tempfile.TemporaryDirectory(prefix="tarvelo_chromium_") as profile:
        driver = browser(profile)
        try:
            # With a single domain the administrator lands in it.
            cookie = log_in(driver, base, "admin", password, expect_page="dom_index.htm")["value"]
            driver.get(base + "reg_domains.htm")
            check_shown(driver, port, cookie, "reg_domains.htm", artefacts, "Domains")
            check(DOMAIN in driver.find_element(By.ID, "domain_list").text, "the domain is listed")
            driver.find_element(By.LINK_TEXT, DOMAIN).click()
            check_shown(driver, port, cookie, "dom_accounts.htm", artefacts, "Accounts")

            driver.find_element(By.ID, "add_accounts").click()
            check_shown(driver, port, cookie, "dom_acclist.htm", artefacts, "Add accounts")
            driver.find_element(By.ID, "account1").send_keys("55")
            driver.find_element(By.ID, "first_name1").send_keys("Front")
            driver.find_element(By.ID, "last_name1").send_keys("Desk")
            driver.find_element(By.ID, "account2").send_keys("56")
            driver.find_element(By.ID, "add_extensions").click()
            wait_until(driver, lambda d: d.find_elements(By.ID, "created"), "the form reports the creation")
            check_shown(driver, port, cookie, "dom_acclist.htm", artefacts, "Add accounts")
            check(not driver.find_elements(By.CSS_SELECTOR, ".cError"), "no error after the creation")

            driver.find_element(By.ID, "back_to_list").click()
            wait_until(driver, lambda d: row_of(d, "55") and row_of(d, "56"), "55 and 56 in the account list")
            row_of(driver, "55").find_element(By.CSS_SELECTOR, "td.names a").click()
            check_shown(driver, port, cookie, "dom_ext.htm", artefacts, "Extension")
            wait_until(driver, lambda d: d.find_element(By.ID, "names").get_attribute("value") == "55",
                       "the editor shows the extension's names")
            check(driver.find_element(By.ID, "first_name").get_attribute("value") == "Front", "the editor's fields")
            driver.find_element(By.ID, "password").send_keys(SIP_PASSWORD)
            driver.find_element(By.ID, "save").click()
            wait_until(driver, lambda d: d.find_elements(By.ID, "extension_editor"), "the editor after saving")
            user55, row55, _ = account_of(root, "55")
            # The editor's page is there before the save as well: the stored
            # row is what shows the save done.
            path = os.path.join(root, "extensions", "%d.xml" % row55)
            wait_condition("the editor stored the SIP password",
                           lambda: "<password>%s</password>" % SIP_PASSWORD in open(path).read(), 15, 0.1)
            stored = open(path).read()
            check("<first_name>Front</first_name>" in stored, "the editor kept the first name")

            phone = baresip_phone.Phone("55", SIP_PASSWORD, DOMAIN, sip_port)
            try:
                phone.wait_registered()
                driver.get(base + "dom_accounts.htm")
                wait_until(driver, lambda d: row_of(d, "55") and "1 Regs" in row_of(d, "55").text,
                           "the list shows 55's registration")
                check("Front Desk" in row_of(driver, "55").text, "the row names the extension")
                check_shown(driver, port, cookie, "dom_accounts.htm", artefacts, "Accounts")
            finally:
                phone.stop()

            user56, row56, alias56 = account_of(root, "56")
            row_of(driver, "56").find_element(By.CSS_SELECTOR, "input[type=checkbox]").click()
            driver.find_element(By.ID, "delete_selected").click()
            wait_until(driver, lambda d: _accept_alert(d), "the question before deleting")
            wait_until(driver, lambda d: d.find_elements(By.ID, "account_list") and not row_of(d, "56"),
                       "56 is gone from the list")
            check(row_of(driver, "55"), "55 stays")
            for path in (("users", "%d.xml" % user56), ("user_alias", alias56), ("extensions", "%d.xml" % row56)):
                check(not os.path.exists(os.path.join(root, *path)), "the row file %s is gone" % "/".join(path))
            check(os.path.exists(os.path.join(root, "users", "%d.xml" % user55)), "55's row file stays")
            driver.save_screenshot(os.path.join(artefacts, "dom_accounts_after_delete.png"))
            check(not console_errors(driver), "no console errors: %s" % console_errors(driver))
        finally:
            driver.quit()


def _accept_alert(driver):
    try:
        driver.switch_to.alert.accept()
        return True
    except Exception:
        return False


def main(binary):
    artefacts = os.path.join(os.path.dirname(os.path.abspath(binary)), "test-artefacts", "web_accounts")
    os.makedirs(artefacts, exist_ok=True)
    check(baresip_phone.available(), "baresip with ctrl_tcp is installed")
    with temporary_root() as root:
        write_table(root, "domains", {1: {"name": DOMAIN}})
        write_table(root, "domain_alias", {1: {"domain": "1", "name": DOMAIN}})
        with running_server(binary, root=root, allowed=ALLOWED) as server:
            ports = server.ports
            wait_until_served(server.http_port)
            browser_flow(root, server.http_port, ports["sip"], admin_password(root), artefacts)
    print("web accounts: ok")


if __name__ == "__main__":
    main(sys.argv[1])
