"""What the administration pages tell the person in front of them, on the
real binary, in a real headless Chromium where a person clicks:

- the administrator's name with "Log in as: Automatic" on a system of one
  domain lands on that domain's page with the system administration at
  hand (Domains, Settings, Maintenance), and its links lead there;
- every page of the domain menu names the domain it shows;
- a saved account form says so, in English and in German; a value the
  session may not give (a registration limit over the system's) is kept
  and the page says why; each such message is at least 4.5:1 against its
  background;
- the phone login by number: the office's number as the account and the
  extension in its own field log the extension in; that user's saved
  settings say so, and a greeting file the mailbox cannot play is refused
  with its reason.
Every wait is bounded."""

import html
import os
import re
import sys
import tempfile

from contrast import measure, too_faint
from tarvelo_harness import check, write_table
from web_login_test import admin_password, console_errors, log_in, log_out, served_browser, wait_until

DOMAIN = "office.test"
ADMIN_PASS = "dom-Pass-40x"
USER_PASS = "user-Pass-41x"
# The office's number, as the hunt group's alias and as a person types it.
NUMBER, TYPED_NUMBER = "+15551234567", "(555) 123-4567"
MAX_REGS = "5"
ALLOWED = []


def write_root(root):
    write_table(root, "domains", {1: {"name": DOMAIN}})
    write_table(root, "domain_alias", {1: {"domain": "1", "name": DOMAIN}})
    write_table(root, "users", {1: {"alias": "1", "type": "extensions", "domain": "1", "id": "1"},
                                2: {"alias": "2", "type": "extensions", "domain": "1", "id": "2"},
                                3: {"alias": "3", "type": "hunts", "domain": "1", "id": "1"}})
    write_table(root, "user_alias", {1: {"user": "1", "domain": "1", "name": "40"},
                                     2: {"user": "2", "domain": "1", "name": "41"},
                                     3: {"user": "3", "domain": "1", "name": NUMBER}})
    write_table(root, "hunts", {1: {"display": "Office"}})
    write_table(root, "extensions", {1: {"web_pass": ADMIN_PASS, "admin": "true"},
                                     2: {"web_pass": USER_PASS, "cfn_timeout": "20"}})


def column(root, table, row, name):
    path = os.path.join(root, table, "%d.xml" % row)
    text = open(path).read() if os.path.exists(path) else ""
    found = re.search(r"<%s>([^<]*)</%s>" % (name, name), text)
    return html.unescape(found.group(1)) if found else ""


def loaded(driver):
    wait_until(driver, lambda d: d.execute_script("return document.readyState") == "complete", "the page loads")


def submit(driver, element):
    from selenium.webdriver.common.by import By
    old = driver.find_element(By.TAG_NAME, "html")
    element.click()
    wait_until(driver, lambda d: d.find_element(By.TAG_NAME, "html").id != old.id, "the page after the submit")
    loaded(driver)


def shown_text(driver, element_id):
    from selenium.webdriver.common.by import By
    found = driver.find_elements(By.ID, element_id)
    return found[0].text.strip() if found and found[0].is_displayed() else None


def administrator_lands_in_system_administration(driver, base, root):
    from selenium.webdriver.common.by import By
    log_in(driver, base, "admin", admin_password(root), expect_page="dom_index.htm")
    loaded(driver)
    for link, label, page in (("menu_domains", "Domains", "reg_domains.htm"),
                              ("menu_settings", "Settings", "reg_settings.htm"),
                              ("menu_maintenance", "Maintenance", "reg_maintenance.htm")):
        check(shown_text(driver, link) == label, "the administrator's landing page offers %s: %r" %
              (label, driver.page_source[:2500]))
        driver.find_element(By.ID, link).click()
        wait_until(driver, lambda d: d.current_url.endswith("/" + page), "%s leads to %s" % (label, page))
        loaded(driver)
        check("{ssi" not in driver.page_source and not console_errors(driver), "%s is shown: %s" %
              (page, console_errors(driver)))
        driver.back()
        loaded(driver)
    check(DOMAIN in driver.page_source, "the system pages reach the domain")


def every_domain_page_names_its_domain(driver, base):
    from selenium.webdriver.common.by import By
    driver.get(base + "dom_index.htm")
    loaded(driver)
    links = [a.get_attribute("id") for a in driver.find_elements(By.CSS_SELECTOR, "header nav.cMenu a")
             if a.get_attribute("id") and a.get_attribute("href").split("/")[-1].startswith("dom_")]
    check(len(links) >= 10, "the domain menu: %r" % links)
    pages = [("dom_index.htm", None)] + [(None, link) for link in links]
    # The account editors too, reached from the account list.
    for page, link in pages + [("dom_ext.htm?id=2", None), ("dom_ext2.htm?id=2", None), ("dom_hunt.htm?id=3", None)]:
        if link:
            driver.get(base + "dom_index.htm")
            loaded(driver)
            driver.find_element(By.ID, link).click()
            wait_until(driver, lambda d: not d.current_url.endswith("/dom_index.htm"), "the page of " + link)
        else:
            driver.get(base + page)
        loaded(driver)
        check(shown_text(driver, "domain_name") == DOMAIN, "%s names its domain: %r" %
              (driver.current_url, driver.page_source[:2500]))


def open_calls_tab(driver, base, account):
    from selenium.webdriver.common.by import By
    driver.get(base + "dom_ext.htm?id=%d" % account)
    loaded(driver)
    driver.find_element(By.CSS_SELECTOR, "nav.cTabs a[href^='dom_ext2.htm']").click()
    wait_until(driver, lambda d: "/dom_ext2.htm" in d.current_url and d.find_elements(By.ID, "cfn_timeout"),
               "the account's calls tab")
    loaded(driver)


def readable(driver, what):
    """The shown result message (and the page's table headings) at least
    4.5:1 against their background."""
    measured = [m for m in measure(driver) if m[0] == "result message"]
    check(measured, "%s: no result message measured" % what)
    faint = too_faint(driver)
    check(not faint, "%s: too faint: %s" % (what, "; ".join(faint)))


def type_into(driver, element_id, text):
    from selenium.webdriver.common.by import By
    field = driver.find_element(By.ID, element_id)
    field.clear()
    field.send_keys(text)


def saved_forms_say_so(driver, base, root):
    from selenium.webdriver.common.by import By
    # The administrator saves 41's no-answer time.
    open_calls_tab(driver, base, 2)
    check(shown_text(driver, "form_saved") is None, "no message before the form is sent")
    type_into(driver, "cfn_timeout", "25")
    submit(driver, driver.find_element(By.ID, "save"))
    check(shown_text(driver, "form_saved") == "The changes were saved." and shown_text(driver, "form_error") is None,
          "the saved form says so: %r" % driver.page_source[:2500])
    readable(driver, "the domain page's saved message")
    check(column(root, "extensions", 2, "cfn_timeout") == "25", "and it is stored")
    driver.get(base + "dom_ext2.htm")
    loaded(driver)
    check(shown_text(driver, "form_saved") is None and shown_text(driver, "cfn_timeout") is not None,
          "the message is shown once")
    log_out(driver)

    # The domain administrator, in German: a saved form, then a limit over the system's.
    from selenium.webdriver.support.ui import Select
    driver.get(base + "login.htm")
    wait_until(driver, lambda d: d.find_elements(By.ID, "lang"), "the login form")
    Select(driver.find_element(By.ID, "lang")).select_by_value("de")
    driver.find_element(By.ID, "login_account").send_keys("40@" + DOMAIN)
    driver.find_element(By.ID, "login_password").send_keys(ADMIN_PASS)
    driver.find_element(By.ID, "login_submit").click()
    wait_until(driver, lambda d: d.current_url.endswith("/dom_index.htm"), "the domain administrator's page")
    loaded(driver)
    check(shown_text(driver, "domain_name") == DOMAIN and shown_text(driver, "menu_domains") is None,
          "a domain administrator sees the domain, not the system's menu")
    open_calls_tab(driver, base, 2)
    type_into(driver, "cfn_timeout", "30")
    submit(driver, driver.find_element(By.ID, "save"))
    check(shown_text(driver, "form_saved") == "Die Änderungen wurden gespeichert.",
          "the saved form says so in German: %r" % driver.page_source[:2500])
    check(column(root, "extensions", 2, "cfn_timeout") == "30", "the German form is stored")

    type_into(driver, "max_regs", "99")
    type_into(driver, "cfn_timeout", "35")
    submit(driver, driver.find_element(By.ID, "save"))
    error = shown_text(driver, "form_error")
    check(error and error.startswith("Die Zahl der Registrierungen wurde nicht geändert") and
          shown_text(driver, "form_saved") is None, "a limit over the system's is refused with its reason: %r" %
          driver.page_source[:2500])
    readable(driver, "the domain page's refusal")
    check(column(root, "extensions", 2, "max_regs") == "" and column(root, "extensions", 2, "cfn_timeout") == "35",
          "the limit is kept, the other value stored: %r" % column(root, "extensions", 2, "max_regs"))
    type_into(driver, "max_regs", MAX_REGS)
    submit(driver, driver.find_element(By.ID, "save"))
    check(shown_text(driver, "form_saved") and shown_text(driver, "form_error") is None,
          "a limit within the system's is saved")
    check(column(root, "extensions", 2, "max_regs") == MAX_REGS, "and stored")
    log_out(driver)


def phone_login_by_number(driver, base):
    from selenium.webdriver.common.by import By
    driver.get(base + "login.htm")
    wait_until(driver, lambda d: d.find_elements(By.ID, "login_form"), "the login form")
    label = driver.find_element(By.CSS_SELECTOR, "label[for=login_extension]").text
    check(label == "Extension", "the extension field has its label: %r" % label)
    driver.find_element(By.ID, "login_account").send_keys(TYPED_NUMBER)
    driver.find_element(By.ID, "login_extension").send_keys("41")
    driver.find_element(By.ID, "login_password").send_keys(USER_PASS)
    driver.find_element(By.ID, "login_submit").click()
    wait_until(driver, lambda d: d.current_url.endswith("/usr_index.htm"), "the number and extension log 41 in")
    loaded(driver)
    check(shown_text(driver, "account") == "41@" + DOMAIN, "logged in as 41: %r" % shown_text(driver, "account"))


def user_forms_say_so(driver, base, root, work):
    from selenium.webdriver.common.by import By
    # 41's own settings, then a greeting that the mailbox could not play.
    driver.find_element(By.ID, "menu_settings").click()
    wait_until(driver, lambda d: d.current_url.endswith("/usr_settings.htm") and d.find_elements(By.ID, "tagline"),
               "the user's settings")
    loaded(driver)
    type_into(driver, "tagline", "At the front desk")
    submit(driver, driver.find_element(By.ID, "save"))
    check(shown_text(driver, "form_saved") == "The changes were saved.", "the user's saved form says so: %r" %
          driver.page_source[:2500])
    readable(driver, "the user page's saved message")
    check(column(root, "extensions", 2, "tagline") == "At the front desk", "and it is stored")
    driver.find_element(By.ID, "menu_mailbox").click()
    wait_until(driver, lambda d: d.current_url.endswith("/usr_mailbox.htm") and d.find_elements(By.ID, "ringback"),
               "the user's mailbox")
    loaded(driver)
    not_a_wav = os.path.join(work, "ringback.wav")
    with open(not_a_wav, "w") as f:
        f.write("this is no recording")
    driver.find_element(By.ID, "ringback").send_keys(not_a_wav)
    submit(driver, driver.find_element(By.ID, "save_greetings"))
    error = shown_text(driver, "form_error")
    check(error and error.startswith("The recording was not stored") and shown_text(driver, "form_saved") is None,
          "a file the mailbox cannot play is refused with its reason: %r" % driver.page_source[:2500])
    check(column(root, "users", 2, "rf") == "", "and not stored")
    log_out(driver)


def main(binary):
    with tempfile.TemporaryDirectory(prefix="tarvelo_messages_") as work, \
            served_browser(binary, dict(max_regs=MAX_REGS), prepare=write_root,
                           allowed=ALLOWED) as (server, driver, base):
        root = server.root
        administrator_lands_in_system_administration(driver, base, root)
        every_domain_page_names_its_domain(driver, base)
        saved_forms_say_so(driver, base, root)
        phone_login_by_number(driver, base)
        user_forms_say_so(driver, base, root, work)
    print("web admin messages: ok")


if __name__ == "__main__":
    main(sys.argv[1])
