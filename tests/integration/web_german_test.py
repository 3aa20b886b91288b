"""German sessions of the real binary, as a German browser meets them: a
headless Chromium whose interface and Accept-Language are German (its
--lang=de and the accept_languages preference), against a system whose
own language stays English.

- The login page and the attendant console's login page are German from
  the first request (and say so in their lang attribute); "?lang=en" shows the login page in English, and a
  browser that asks for English gets it, as today.
- A user whose account has no language of its own logs in without
  choosing one and gets German pages; his mailbox shows its date in the
  German form (day.month), its legend in German.
- The attendant console logs in without any language chosen and shows
  German pages.
- The system administrator, logged in without choosing a language, posts
  the forms of the access list and of the domain list: what they answer
  (the entry is allowed, a netmask is refused, a domain was created) is
  read from the page in German, and the status page names its WAV cache
  in German.

The German texts compared are the dictionary's own, read from dict.txt.
Every wait is bounded."""

import os
import re
import sys
import time

from tarvelo_harness import check, write_table
from web_login_test import admin_password, console_errors, request, served_browser, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.append(os.path.join(SOURCE, "tests", "webfiles"))
from dictionary_keys_test import read_dictionary  # noqa: E402

DOMAIN = "example.test"
WEB_PASS = {"41": "user-Pass-41"}
WAIT = 40
# A voice message of 41 from 14 March, 10:20 in the domain's zone (UTC):
# German dates read 14.3.
MESSAGE_TIME = int(time.mktime(time.strptime("2026-03-14 10:20:00", "%Y-%m-%d %H:%M:%S"))) - time.timezone
_, ENTRIES = read_dictionary(os.path.join(SOURCE, "webfiles", "files", "dict.txt"))


def text(area, item, language="de"):
    """The dictionary's text of the item, in the page's area or else the
    shared one, with the placeholders left in."""
    found = ENTRIES.get((area, item, language))
    if found is None:
        found = ENTRIES.get(("", item, language))
    check(found is not None, "dict.txt has a %s text for %s %s" % (language, area or "(shared)", item))
    return found


def filled(item, *values):
    said = text("", item)
    for n, value in enumerate(values):
        said = said.replace("{%d}" % n, value)
    return said


def write_accounts(root):
    write_table(root, "domains", {1: {"name": DOMAIN}})
    write_table(root, "domain_alias", {1: {"domain": "1", "name": DOMAIN}})
    write_table(root, "users", {1: {"alias": "1", "type": "extensions", "domain": "1", "id": "1"}})
    write_table(root, "user_alias", {1: {"user": "1", "domain": "1", "name": "41"}})
    # No language of its own: the browser's counts.
    write_table(root, "extensions", {1: {"web_pass": WEB_PASS["41"], "first_name": "Ulla"}})
    os.makedirs(os.path.join(root, "recordings"), exist_ok=True)
    with open(os.path.join(root, "recordings", "msg1.wav"), "wb") as f:
        f.write(b"RIFF\x24\x00\x00\x00WAVEfmt german")
    write_table(root, "messages", {
        1: {"user": "1", "type": "vmail", "new": "true", "from": "sip:0301234@" + DOMAIN,
            "start": str(MESSAGE_TIME), "duration": "12", "filename": "recordings/msg1.wav"}})


def heading(driver):
    from selenium.webdriver.common.by import By
    return driver.find_element(By.TAG_NAME, "h1").text.strip()


def open_page(driver, base, page, artefacts, ready="h1"):
    from selenium.webdriver.common.by import By
    driver.get(base + page)
    wait_until(driver, lambda d: d.find_elements(By.TAG_NAME, ready), "the browser shows " + page)
    check(not console_errors(driver), "%s: console errors %s" % (page, console_errors(driver)))
    driver.save_screenshot(os.path.join(artefacts, re.sub(r"[^A-Za-z0-9_.-]", "_", page) + ".png"))


def log_in(driver, base, account, password):
    """The login form as a person fills it: account and password, the
    language left at "the account's own"."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select
    driver.delete_all_cookies()
    driver.get(base)
    wait_until(driver, lambda d: d.find_elements(By.ID, "login_form"), "the login form")
    check(Select(driver.find_element(By.ID, "lang")).first_selected_option.get_attribute("value") == "",
          "the login form leaves the language to the account")
    driver.find_element(By.ID, "login_account").send_keys(account)
    driver.find_element(By.ID, "login_password").send_keys(password)
    driver.find_element(By.ID, "login_submit").click()
    wait_until(driver, lambda d: "login.htm" not in d.current_url and d.find_elements(By.TAG_NAME, "h1"),
               "the login of %s leads on" % account)


def result_of(driver, form_id, button_id, fields):
    """Fills the form's fields, presses its button and gives the result or
    refusal the page shows after it."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select
    form = driver.find_element(By.ID, form_id)
    for name, value in fields.items():
        field = form.find_element(By.NAME, name)
        if field.tag_name == "select":
            Select(field).select_by_value(value)
        else:
            field.clear()
            field.send_keys(value)
    old = driver.find_element(By.TAG_NAME, "html")
    driver.find_element(By.ID, button_id).click()
    wait_until(driver, lambda d: old != d.find_element(By.TAG_NAME, "html") and
               d.find_elements(By.CSS_SELECTOR, "#action_result, #action_error"), "the answer of " + button_id)
    shown = driver.find_elements(By.CSS_SELECTOR, "#action_result, #action_error")
    return shown[0].get_attribute("id"), shown[0].text.strip()


def login_pages(driver, base, artefacts):
    open_page(driver, base, "", artefacts)
    check(driver.current_url.endswith("/login.htm"), "the first request leads to the login page: %s" %
          driver.current_url)
    check(heading(driver) == text("login.htm", "heading"), "the login page is German: %r" % heading(driver))
    check(driver.title == text("login.htm", "title"), "its title is German: %r" % driver.title)
    from selenium.webdriver.common.by import By
    lang = driver.find_element(By.TAG_NAME, "html").get_attribute("lang")
    check(lang == "de", "the page says it is German: lang=%r" % lang)
    open_page(driver, base, "pac_login.htm", artefacts)
    check(heading(driver) == text("pac_login.htm", "heading"), "the console's login page is German: %r" %
          heading(driver))
    # The choice holds for the login session from then on.
    open_page(driver, base, "login.htm?lang=en", artefacts)
    check(heading(driver) == text("login.htm", "heading", "en"), "?lang=en shows it in English: %r" %
          heading(driver))
    open_page(driver, base, "login.htm", artefacts)
    check(heading(driver) == text("login.htm", "heading", "en"), "and keeps it English: %r" % heading(driver))
    driver.delete_all_cookies()
    open_page(driver, base, "pac_login.htm", artefacts)
    check(heading(driver) == text("pac_login.htm", "heading"), "the console's login page without a session is "
          "German: %r" % heading(driver))


def user_pages(driver, base, artefacts):
    from selenium.webdriver.common.by import By
    log_in(driver, base, "41@" + DOMAIN, WEB_PASS["41"])
    check(driver.current_url.endswith("/usr_index.htm"), "the user lands on usr_index.htm: %s" % driver.current_url)
    check(heading(driver) == text("usr_index.htm", "heading"), "the user's home page is German: %r" % heading(driver))
    open_page(driver, base, "usr_mailbox.htm", artefacts)
    rows = driver.find_elements(By.CSS_SELECTOR, "#mailbox tbody tr")
    check(len(rows) == 1, "the mailbox lists the message: %d rows" % len(rows))
    date = rows[0].find_elements(By.TAG_NAME, "td")[1].text
    check(re.match(r"^14\.0?3\.? ", date + " "), "the message's date is German (day.month): %r" % date)
    legend = driver.find_element(By.CLASS_NAME, "cLegend").text
    check(text("", "icon_unread") in legend, "the legend is German: %r" % legend)


def console_pages(driver, base, artefacts):
    from selenium.webdriver.common.by import By
    driver.delete_all_cookies()
    driver.get(base + "pac_login.htm")
    wait_until(driver, lambda d: d.find_elements(By.ID, "pac_login_form"), "the console's login form")
    driver.find_element(By.ID, "login_account").send_keys("41@" + DOMAIN)
    driver.find_element(By.ID, "login_password").send_keys(WEB_PASS["41"])
    driver.find_element(By.CSS_SELECTOR, "#pac_login_form input[type=submit]").click()
    wait_until(driver, lambda d: d.current_url.endswith("/pac_user.htm") and d.find_elements(By.TAG_NAME, "h1"),
               "the console's login leads to pac_user.htm")
    driver.save_screenshot(os.path.join(artefacts, "pac_user.htm.png"))
    check(heading(driver) == text("pac_user.htm", "heading"), "the console is German: %r" % heading(driver))


def administrator_forms(driver, base, password, artefacts):
    log_in(driver, base, "admin", password)
    open_page(driver, base, "reg_access.htm", artefacts)
    said = result_of(driver, "access_form", "addaccess", {"ip": "192.0.2.44", "netmask": "32", "type": "true"})
    check(said == ("action_result", filled("res_access_allowed", "192.0.2.44", "32")),
          "the access list says in German that the entry is allowed: %r" % (said,))
    said = result_of(driver, "access_form", "addaccess", {"ip": "192.0.2.45", "netmask": "33", "type": "false"})
    check(said == ("action_error", filled("res_give_ipv_address_with")),
          "the access list refuses the netmask in German: %r" % (said,))
    driver.save_screenshot(os.path.join(artefacts, "reg_access_refused.png"))
    open_page(driver, base, "reg_domains.htm", artefacts)
    said = result_of(driver, "create_domain_form", "adddomain", {"primary_name": "zweite.test"})
    check(said == ("action_result", filled("res_domain_created", "zweite.test")),
          "the domain list says in German that the domain was created: %r" % (said,))
    open_page(driver, base, "reg_status.htm", artefacts)
    from selenium.webdriver.common.by import By
    uptime = driver.find_element(By.ID, "uptime").text
    check(filled("status_wav_cache", "") in uptime and "WAV cache" not in uptime,
          "the status page names the WAV cache in German: %r" % uptime)


def english_browser(port):
    """A browser that asks for English, or for nothing the dictionary has,
    gets the English login page."""
    for accept in ("en-US,en;q=0.9", "fr-FR,fr;q=0.9", None):
        headers = {"Accept-Language": accept} if accept else {}
        status, head, _ = request(port, "GET", "/", headers=headers)
        check(status == 302, "the first request is sent to the login page: %s" % status)
        cookie = re.search(r"session=([0-9a-z]{20})", head.get("set-cookie", "")).group(1)
        status, _, body = request(port, "GET", "/login.htm", cookie=cookie, headers=headers)
        check(status == 200 and text("login.htm", "heading", "en") in body,
              "Accept-Language %s: the login page is English" % accept)
    status, head, _ = request(port, "GET", "/", headers={"Accept-Language": "de-AT, en;q=0.5"})
    cookie = re.search(r"session=([0-9a-z]{20})", head.get("set-cookie", "")).group(1)
    status, _, body = request(port, "GET", "/login.htm", cookie=cookie)
    check(text("login.htm", "heading") in body, "de-AT asks for German")


def main(binary):
    artefacts = os.path.join(os.path.dirname(os.path.abspath(binary)), "test-artefacts", "web_german")
    os.makedirs(artefacts, exist_ok=True)
    with served_browser(binary, language="de", prepare=write_accounts) as (server, driver, base):
        root = server.root
        password = admin_password(root)
        english_browser(server.http_port)
        login_pages(driver, base, artefacts)
        user_pages(driver, base, artefacts)
        console_pages(driver, base, artefacts)
        administrator_forms(driver, base, password, artefacts)
    print("web German: ok")


if __name__ == "__main__":
    main(sys.argv[1])
