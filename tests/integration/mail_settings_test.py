"""The mail settings on the built-in pages, in a real headless Chromium,
with mail sinks on loopback. The administrator chooses TLS from the first
byte for the system's mail server on the e-mail page: it is stored as
"tls", the page shows it again, and the test mail reaches a server that
speaks TLS only (aiosmtpd with an ssl context; its certificate chains to
a test authority among the trusted certificates). On the domain settings
page the administrator gives the domain a mail server of its own with
sender, user name, password and TLS from the first byte: the password is
never shown and an empty field keeps it. On an extension's page the phone's registrations are set
to mail the extension's status: a phone registering (sipp) then gets the
status mail, through the domain's own server with the domain's sender and
credentials, while the system's server sees only its test mail. Every
wait is bounded."""

import email
import email.policy
import os
import re
import ssl
import sys
import tempfile
import time

from aiosmtpd_sink import AiosmtpdSink
from email_delivery_test import make_certificate
from register_test import Sipp
from smtp_sink import SmtpSink
from tarvelo_harness import check, fail, free_port, loopback_ports_settings, progress_scale, running_server, \
    temporary_root, write_table
from web_ajax_upload_test import wait_until_served
from web_login_test import admin_password, browser, log_in, visit, wait_until

DOMAIN = "office.test"
EXT_PASS = "Ext-Pass-41-secret"
ADDRESS = "anna@example.com"
DOMAIN_USER = "office-mailer"
DOMAIN_PASS = "Dom-Mail-Pa55"
DOMAIN_FROM = "Office PBX <office@example.com>"


def write_root(root):
    write_table(root, "domains", {1: {"name": DOMAIN}})
    write_table(root, "domain_alias", {1: {"domain": "1", "name": DOMAIN}})
    write_table(root, "users", {1: {"alias": "1", "type": "extensions", "domain": "1", "id": "1"}})
    write_table(root, "user_alias", {1: {"user": "1", "domain": "1", "name": "41"}})
    write_table(root, "extensions", {1: {"password": EXT_PASS, "web_pass": EXT_PASS, "first_name": "Anna",
                                         "display_name": "Lind", "email_address": ADDRESS}})
    make_certificate(root)
    with open(os.path.join(root, "ca.pem")) as f:
        write_table(root, "certificates", {1: {"subject": "Mail Test CA", "public": f.read(), "type": "server"}})


def tls_context(root):
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(os.path.join(root, "smtp.pem"), os.path.join(root, "smtp.key"))
    return context


def wait_mails(sink, count, what, server):
    deadline = time.time() + 30 * progress_scale()
    while time.time() < deadline:
        if len(sink.received()) >= count:
            return sink.received()
        time.sleep(0.1)
    fail("%s: %d mail(s) at the sink\n%s" % (what, len(sink.received()), "\n".join(server.log()[-60:])))


def stored(root, table, row, column):
    path = os.path.join(root, table, "%d.xml" % row)
    if not os.path.exists(path):
        return None
    found = re.search(r"<%s>(.*?)</%s>" % (column, column), open(path, errors="replace").read(), re.S)
    return found.group(1) if found else None


def wait_stored(root, table, row, column, value):
    deadline = time.time() + 10 * progress_scale()
    while time.time() < deadline:
        if stored(root, table, row, column) == value:
            return
        time.sleep(0.1)
    fail("%s row %d holds %s=%r, not %r" % (table, row, column, stored(root, table, row, column), value))


def stored_setting(root, name):
    found = re.search(r"<%s>(.*?)</%s>" % (name, name), open(os.path.join(root, "pbx.xml"), errors="replace").read())
    return found.group(1) if found else None


def select_of(driver, name):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select
    return Select(driver.find_element(By.NAME, name))


def offered(driver, name):
    return [o.get_attribute("value") for o in select_of(driver, name).options]


def chosen(driver, name):
    return select_of(driver, name).first_selected_option.get_attribute("value")


def click_and_wait(driver, button_id, what):
    """Presses the button and waits for the page that the post brings."""
    from selenium.webdriver.common.by import By
    old = driver.find_element(By.TAG_NAME, "html")
    driver.find_element(By.ID, button_id).click()
    wait_until(driver, lambda d: d.find_element(By.TAG_NAME, "html").id != old.id, what)


def fill(driver, field_id, value):
    from selenium.webdriver.common.by import By
    field = driver.find_element(By.ID, field_id)
    field.clear()
    field.send_keys(value)


def system_tls(driver, base, root, system_sink, server):
    """TLS from the first byte, chosen on the e-mail page, stored as it is
    and used for the test mail."""
    from selenium.webdriver.common.by import By
    visit(driver, base, "reg_email.htm")
    check(offered(driver, "smtp_starttls") == ["true", "tls", "false"],
          "the e-mail page offers %r" % offered(driver, "smtp_starttls"))
    check(chosen(driver, "smtp_starttls") == "true", "the stored STARTTLS is shown")
    select_of(driver, "smtp_starttls").select_by_value("tls")
    click_and_wait(driver, "save", "the e-mail page after saving")
    check(stored_setting(root, "smtp_starttls") == "tls", "stored: %r" % stored_setting(root, "smtp_starttls"))
    visit(driver, base, "reg_email.htm")
    check(chosen(driver, "smtp_starttls") == "tls", "the page shows the stored tls: %r" % chosen(driver, "smtp_starttls"))
    # Saving the page again keeps the choice.
    click_and_wait(driver, "save", "the e-mail page saved again")
    check(stored_setting(root, "smtp_starttls") == "tls", "kept: %r" % stored_setting(root, "smtp_starttls"))

    visit(driver, base, "reg_maintenance.htm")
    click_and_wait(driver, "testemail", "the maintenance page after the test mail")
    check(driver.find_elements(By.ID, "action_result"), "the page says the test mail was queued")
    mail = wait_mails(system_sink, 1, "the test mail over TLS", server)[0]
    check(mail["to"] == ["<ops@example.com>"] and mail["tls"], "the test mail over TLS: %r" % mail)
    message = email.message_from_string(mail["data"], policy=email.policy.default)
    check(message["Subject"] == "Test", "subject %r" % message["Subject"])


def domain_server(driver, base, root, port):
    """The domain's own mail server on the domain settings page."""
    visit(driver, base, "dom_settings.htm")
    check(offered(driver, "email_starttls") == ["", "tls"], "the domain's TLS choices %r" % offered(driver, "email_starttls"))
    fill(driver, "email_smtp", "127.0.0.1:%d" % port)
    fill(driver, "email_from", DOMAIN_FROM)
    fill(driver, "email_user", DOMAIN_USER)
    fill(driver, "email_pass", DOMAIN_PASS)
    select_of(driver, "email_starttls").select_by_value("tls")
    click_and_wait(driver, "editdomain", "the domain settings after saving")
    wait_stored(root, "domains", 1, "email_smtp", "127.0.0.1:%d" % port)
    wait_stored(root, "domains", 1, "email_user", DOMAIN_USER)
    wait_stored(root, "domains", 1, "email_pass", DOMAIN_PASS)
    wait_stored(root, "domains", 1, "email_starttls", "tls")
    check(stored(root, "domains", 1, "email_from") == DOMAIN_FROM.replace("<", "&lt;").replace(">", "&gt;"),
          "sender %r" % stored(root, "domains", 1, "email_from"))

    visit(driver, base, "dom_settings.htm")
    from selenium.webdriver.common.by import By
    check(driver.find_element(By.ID, "email_smtp").get_attribute("value") == "127.0.0.1:%d" % port, "the server shown")
    check(driver.find_element(By.ID, "email_pass").get_attribute("value") == "", "the password field is empty")
    check(DOMAIN_PASS not in driver.page_source, "the stored password is not in the page")
    check(chosen(driver, "email_starttls") == "tls", "the domain's TLS choice is shown")
    # Saving with the password field left empty keeps the password.
    fill(driver, "display", "Head office")
    click_and_wait(driver, "editdomain", "the domain settings saved again")
    wait_stored(root, "domains", 1, "display", "Head office")
    check(stored(root, "domains", 1, "email_pass") == DOMAIN_PASS, "the password is kept: %r"
          % stored(root, "domains", 1, "email_pass"))


def registration_mail(driver, base, root):
    """The extension's registrations mail its status to its address."""
    visit(driver, base, "dom_ext5.htm?id=1")
    check(offered(driver, "log_register") == ["", "5", "email_user", "email_admin", "email_both"],
          "the registration report choices %r" % offered(driver, "log_register"))
    select_of(driver, "log_register").select_by_value("email_user")
    click_and_wait(driver, "save", "the extension page after saving")
    wait_stored(root, "extensions", 1, "log_register", "email_user")
    visit(driver, base, "dom_ext5.htm?id=1")
    check(chosen(driver, "log_register") == "email_user", "the page shows the stored choice")


def main(binary):
    system_port, domain_port = free_port(), free_port()
    with temporary_root() as root, tempfile.TemporaryDirectory(prefix="tarvelo_mail_settings_") as work:
        write_root(root)
        system_sink = AiosmtpdSink(system_port, ssl_context=tls_context(root))
        domain_sink = SmtpSink(domain_port, os.path.join(root, "smtp.pem"), os.path.join(root, "smtp.key"),
                               auth=["PLAIN"], users={DOMAIN_USER: DOMAIN_PASS}, implicit_tls=True)
        try:
            settings, ports = loopback_ports_settings()
            settings.update({"email_smtp": "127.0.0.1:%d" % system_port, "email_from": "pbx@example.com",
                             "smtp_starttls": "true", "email_list_performance": "ops@example.com",
                             "email_restart_system": "false"})
            with running_server(binary, root=root, ports=(settings, ports)) as server:
                wait_until_served(server.http_port)
                base = "http://127.0.0.1:%d/" % server.http_port
                driver = browser(os.path.join(work, "chromium"))
                try:
                    # With a single domain the administrator lands in it.
                    log_in(driver, base, "admin", admin_password(root), expect_page="dom_index.htm")
                    system_tls(driver, base, root, system_sink, server)
                    domain_server(driver, base, root, domain_port)
                    registration_mail(driver, base, root)
                finally:
                    driver.quit()
                check(domain_sink.received() == [], "nothing for the domain's server yet")
                Sipp(ports["sip"], work).run("register_ok", free_port(), user="41", domain=DOMAIN,
                                             from_domain=DOMAIN, cid="mail-reg-1", expires=60, **{"pass": EXT_PASS})
                mail = wait_mails(domain_sink, 1, "the status mail at the domain's server", server)[0]
                message = email.message_from_string(mail["data"], policy=email.policy.default)
                check(mail["to"] == ["<%s>" % ADDRESS], "to %r" % mail["to"])
                check(mail["from"] == "<office@example.com>", "the domain's sender %r" % mail["from"])
                sender = message["From"].addresses[0]
                check(sender.display_name.strip() == "Office PBX" and sender.addr_spec == "office@example.com",
                      "From %r" % message["From"])
                check(mail["tls"], "the status mail went over TLS")
                check(mail["user"] == DOMAIN_USER and mail["password"] == DOMAIN_PASS,
                      "the domain's credentials %r" % ((mail["user"], mail["password"]),))
                check(str(message["Subject"]).startswith("Status of extension"), "subject %r" % message["Subject"])
                time.sleep(1)
                check(len(system_sink.received()) == 1, "the system's server had only the test mail: %r"
                      % [m["to"] for m in system_sink.received()])
        finally:
            system_sink.close()
            domain_sink.close()
    print("mail settings: ok")


if __name__ == "__main__":
    main(sys.argv[1])
