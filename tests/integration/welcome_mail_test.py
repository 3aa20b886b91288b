"""The welcome mail of a new account on the real server, at an SMTP sink
on loopback: the server starts fresh and the administrator, in a headless
Chromium, adds an extension with a mail address on the account page before
any page with a help link has been shown. The root's web folder holds the
example of the shipped helplinks.txt (which itself names no help site):
the mail's links to the getting started guide, the user guide and the page
on the PIN are each the address that file gives. The page for new
extensions says, in English and in German, that the mail with the web
password goes out at once and which domain setting stops it; with that
setting "Not sent", chosen on the domain's settings page, a new extension
gets no mail, and once it is back to "Sent" the next one does. Every wait
is bounded."""

import email
import email.policy
import os
import sys
import tempfile
import time
from html.parser import HTMLParser

from aiosmtpd_sink import AiosmtpdSink
from tarvelo_harness import (check, fail, free_port, progress_scale, running_server, temporary_root, write_table,
                             write_web_file)
from web_ajax_upload_test import wait_until_served
from web_login_test import admin_password, browser, log_in, log_out, wait_until

DOMAIN = "office.test"
ADDRESS = "carla@example.com"
HELP_LINKS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "webfiles", "files",
                          "helplinks.txt")
KEYS = ("getting_start_link", "pbx_uguide_link", "pw_pin_change_link")


def example_help_links():
    """The example of the built-in helplinks.txt, out of its comment, and
    the link texts it gives the mail's keys."""
    with open(HELP_LINKS) as f:
        example = "".join(line[3:] for line in f if line.startswith("#: "))
    links = {}
    for line in example.splitlines():
        key, _, value = line.strip().partition(":")
        if key.strip() in KEYS:
            links[key.strip()] = value.strip()
    check(sorted(links) == sorted(KEYS), "the example names the mail's links: %r" % links)
    return example, links


class Links(HTMLParser):
    def __init__(self):
        super().__init__()
        self.hrefs = []

    def handle_starttag(self, tag, attrs):
        if tag == "a":
            self.hrefs.append(dict(attrs).get("href", ""))


def html_of(mail):
    message = email.message_from_string(mail["data"], policy=email.policy.default)
    for part in message.walk():
        if part.get_content_type() == "text/html":
            payload = part.get_payload(decode=True)
            return payload.decode("utf-8", errors="replace")
    fail("the welcome mail has no HTML part: %r" % mail["data"][:600])


def mails_to(sink, address):
    return [m for m in sink.received() if m["to"] == ["<%s>" % address]]


def wait_for_mail(sink, server, address=ADDRESS):
    deadline = time.time() + 20 * progress_scale()
    while time.time() < deadline:
        mails = mails_to(sink, address)
        if mails:
            return mails
        time.sleep(0.1)
    fail("no welcome mail to %s reached the sink:\n%s" % (address, "\n".join(server.log()[-40:])))


def choose_domain(driver, base):
    from selenium.webdriver.common.by import By
    driver.get(base + "reg_domains.htm")
    wait_until(driver, lambda d: d.find_elements(By.LINK_TEXT, DOMAIN), "the domain list")
    driver.find_element(By.LINK_TEXT, DOMAIN).click()
    wait_until(driver, lambda d: d.current_url.endswith("/dom_accounts.htm"), "the domain's account list")


NOTES = {
    "en": ("welcome mail with its web password as soon as it is created", '"Welcome mail to new extensions"',
           '"Not sent"'),
    "de": ("Willkommensmail mit ihrem Web-Passwort", "„Willkommensmail an neue Nebenstellen“", "„Nicht verschicken“"),
}


def check_note(driver, language):
    from selenium.webdriver.common.by import By
    driver.get(driver.current_url.rsplit("/", 1)[0] + "/dom_acclist.htm")
    wait_until(driver, lambda d: d.find_elements(By.ID, "extension_form"), "the form for new extensions")
    note = driver.find_element(By.ID, "welcome_mail_note")
    check(note.is_displayed(), "the welcome-mail note is shown")
    for words in NOTES[language]:
        check(words in note.text, "the note says %r (%s): %r" % (words, language, note.text))


def add_extension(driver, base, number=42, address=ADDRESS):
    from selenium.webdriver.common.by import By
    driver.get(base + "dom_acclist.htm")
    wait_until(driver, lambda d: d.find_elements(By.ID, "extension_form"), "the form for new extensions")
    for field, value in (("account1", str(number)), ("first_name1", "Carla"), ("last_name1", "Diaz"),
                         ("pass_web1", "web-Pass-%dx" % number), ("email1", address)):
        driver.find_element(By.ID, field).send_keys(value)
    old = driver.find_element(By.TAG_NAME, "html")
    driver.find_element(By.ID, "add_extensions").click()
    wait_until(driver, lambda d: d.find_element(By.TAG_NAME, "html").id != old.id, "the page after the submit")
    wait_until(driver, lambda d: d.find_elements(By.ID, "created"), "the extension is created")


def choose_welcome(driver, base, shown):
    """On the domain's settings page, as the person would: the select box
    named on the note, set to the text given, and saved."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select
    driver.get(base + "dom_settings.htm")
    wait_until(driver, lambda d: d.find_elements(By.ID, "domain_settings_form"), "the domain settings")
    label = driver.find_element(By.CSS_SELECTOR, "label[for=welcome_email]").text
    check(label == "Welcome mail to new extensions", "the setting's label: %r" % label)
    Select(driver.find_element(By.ID, "welcome_email")).select_by_visible_text(shown)
    old = driver.find_element(By.TAG_NAME, "html")
    driver.find_element(By.ID, "editdomain").click()
    wait_until(driver, lambda d: d.find_element(By.TAG_NAME, "html").id != old.id, "the page after the save")
    wait_until(driver, lambda d: d.find_elements(By.ID, "action_result"), "the settings are saved")
    chosen = Select(driver.find_element(By.ID, "welcome_email")).first_selected_option.text
    check(chosen == shown, "the page shows %r after the save: %r" % (shown, chosen))


def switch_off_and_on(driver, base, sink, server):
    choose_welcome(driver, base, "Not sent")
    add_extension(driver, base, 43, "dora@example.com")
    choose_welcome(driver, base, "Sent")
    add_extension(driver, base, 44, "emil@example.com")
    # The spool sends in order: once 44's mail is there, 43's would be too.
    wait_for_mail(sink, server, "emil@example.com")
    check(not mails_to(sink, "dora@example.com"), "a welcome mail went out while they were switched off")


def german_note(driver, base, root):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select
    log_out(driver)
    wait_until(driver, lambda d: d.find_elements(By.ID, "login_form"), "the login form")
    driver.find_element(By.ID, "login_account").send_keys("admin")
    driver.find_element(By.ID, "login_password").send_keys(admin_password(root))
    Select(driver.find_element(By.ID, "lang")).select_by_visible_text("Deutsch")
    driver.find_element(By.ID, "login_submit").click()
    wait_until(driver, lambda d: d.current_url.endswith("/reg_index.htm"), "the German login")
    choose_domain(driver, base)
    check_note(driver, "de")


def main(binary):
    example, links = example_help_links()
    port = free_port()
    sink = AiosmtpdSink(port)
    try:
        with temporary_root() as root, tempfile.TemporaryDirectory(prefix="tarvelo_welcome_") as work:
            # Two domains: the administrator chooses one.
            write_table(root, "domains", {1: {"name": DOMAIN}, 2: {"name": "branch.test"}})
            write_table(root, "domain_alias", {1: {"domain": "1", "name": DOMAIN}, 2: {"domain": "2", "name": "branch.test"}})
            write_web_file(root, "helplinks.txt", example)
            settings = {"email_smtp": "127.0.0.1:%d" % port, "email_from": "pbx@example.com",
                             "smtp_starttls": "false"}
            with running_server(binary, settings, root=root) as server:
                wait_until_served(server.http_port)
                base = "http://127.0.0.1:%d/" % server.http_port
                driver = browser(os.path.join(work, "chromium"))
                try:
                    log_in(driver, base, "admin", admin_password(root), expect_page="reg_index.htm")
                    choose_domain(driver, base)
                    check_note(driver, "en")
                    add_extension(driver, base)
                    mails = wait_for_mail(sink, server)
                    switch_off_and_on(driver, base, sink, server)
                    german_note(driver, base, root)
                finally:
                    driver.quit()
                check(len(mails) == 1, "one welcome mail: %d" % len(mails))
                text = html_of(mails[0])
                parser = Links()
                parser.feed(text)
                help_hrefs = [h for h in parser.hrefs if "help." in h]
                check(len(help_hrefs) == 3, "three help links in the mail: %r" % parser.hrefs)
                for key in KEYS:
                    check(links[key] in help_hrefs, "the link %s to %s is in the mail: %r"
                          % (key, links[key], help_hrefs))
    finally:
        sink.close()
    print("welcome_mail: ok")


if __name__ == "__main__":
    main(sys.argv[1])
