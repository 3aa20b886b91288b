"""The welcome mail of a new account on the real server, at an SMTP sink
on loopback: the server starts fresh and the administrator, in a headless
Chromium, adds an extension with a mail address on the account page before
any page with a help link has been shown. The root's web folder holds the
example of the shipped helplinks.txt (which itself names no help site):
the mail's links to the getting started guide, the user guide and the page
on the PIN are each the address that file gives. Every wait is bounded."""

import email
import email.policy
import os
import sys
import tempfile
import time
from html.parser import HTMLParser

from aiosmtpd_sink import AiosmtpdSink
from tarvelo_harness import check, check_log, fail, free_port, loopback_ports_settings, progress_scale, \
    start_server, temporary_root, write_table, write_web_file
from web_ajax_upload_test import wait_until_served
from web_login_test import admin_password, browser, log_in, wait_until

DOMAIN = "office.test"
ADDRESS = "carla@example.com"
HELP_LINKS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "template", "files",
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


def wait_for_mail(sink, server):
    deadline = time.time() + 20 * progress_scale()
    while time.time() < deadline:
        mails = [m for m in sink.received() if m["to"] == ["<%s>" % ADDRESS]]
        if mails:
            return mails
        time.sleep(0.1)
    fail("no welcome mail reached the sink:\n%s" % "\n".join(server.log()[-40:]))


def add_extension(driver, base):
    from selenium.webdriver.common.by import By
    driver.get(base + "reg_domains.htm")
    wait_until(driver, lambda d: d.find_elements(By.LINK_TEXT, DOMAIN), "the domain list")
    driver.find_element(By.LINK_TEXT, DOMAIN).click()
    wait_until(driver, lambda d: d.current_url.endswith("/dom_accounts.htm"), "the domain's account list")
    driver.get(base + "dom_acclist.htm")
    wait_until(driver, lambda d: d.find_elements(By.ID, "extension_form"), "the form for new extensions")
    for field, value in (("account1", "42"), ("first_name1", "Carla"), ("last_name1", "Diaz"),
                         ("pass_web1", "web-Pass-42x"), ("email1", ADDRESS)):
        driver.find_element(By.ID, field).send_keys(value)
    old = driver.find_element(By.TAG_NAME, "html")
    driver.find_element(By.ID, "add_extensions").click()
    wait_until(driver, lambda d: d.find_element(By.TAG_NAME, "html").id != old.id, "the page after the submit")
    wait_until(driver, lambda d: d.find_elements(By.ID, "created"), "the extension is created")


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
            settings, _ = loopback_ports_settings()
            settings.update({"email_smtp": "127.0.0.1:%d" % port, "email_from": "pbx@example.com",
                             "smtp_starttls": "false"})
            server = start_server(binary, root, settings)
            try:
                wait_until_served(server.http_port)
                base = "http://127.0.0.1:%d/" % server.http_port
                driver = browser(os.path.join(work, "chromium"))
                try:
                    log_in(driver, base, "admin", admin_password(root), expect_page="reg_index.htm")
                    add_extension(driver, base)
                finally:
                    driver.quit()
                mails = wait_for_mail(sink, server)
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
                server.stop()
            check_log(server)
    finally:
        sink.close()
    print("welcome_mail: ok")


if __name__ == "__main__":
    main(sys.argv[1])
