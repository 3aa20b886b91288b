"""Steps between the administration pages, on the real binary, in a real
headless Chromium where a person clicks:

- a session without a domain (the administrator's, with two domains) is
  told to choose one when it adds an account or a dial plan, and nothing is
  created; the domain list's link opened as a plain GET (a new tab, a
  bookmark) selects the domain, and the account added then is the
  domain's;
- "Renew weak passwords" on the account list shows the new credentials
  once, and they are the stored ones; the next visit shows them no more;
- two address book entries with the same number are two rows;
- a backup larger than max_tar is answered with the reason and the setting
  to raise, and a backup over 1 MiB can be restored from the maintenance
  page;
- a user sees the domain's feature codes, but not its passwords;
- Basic credentials of a hunt group are not checked against the extension
  whose row number the hunt group's row happens to have;
- a request that starts with an empty line is answered;
- the live list of active calls shows a call whose caller's display name
  starts with a blank (the list's XML stayed unreadable, and the list
  frozen, while such a name was in it).
Every wait is bounded."""

import html
import io
import os
import re
import socket
import sys
import tarfile
import tempfile

from tarvelo_harness import check, progress_scale, write_table
from web_ajax_upload_test import request
from sip_ua import Caller
from web_login_test import admin_password, console_errors, log_in, served_browser, wait_until

DOMAIN, OTHER = "a.test", "b.test"
USER_PASS = "user-Pass-41x"
EXT_PASS = "ext-Pass-40x"
PROV_PASS = "prov-Secret-77"
# The carrier's address: its trunk takes the calls that come from it.
CARRIER = "127.0.0.12"
MAX_TAR = 1048576
# The refusals of this test's own making.
ALLOWED = [r"Create User: ", r"the session has no domain chosen", r"The backup does not fit into max_tar",
           r"Configuration: Successfully loaded configuration", r"^Restore config",
           r"^tar: Cannot add file because it would exceed the total size"]


def write_root(root):
    write_table(root, "domains", {1: {"name": DOMAIN, "code_park": "*85", "prov_pass": PROV_PASS},
                                  2: {"name": OTHER}})
    # The test's caller sends to the server's loopback address, its "localhost".
    write_table(root, "domain_alias", {1: {"domain": "1", "name": DOMAIN}, 2: {"domain": "2", "name": OTHER},
                                       3: {"domain": "1", "name": "localhost"}})
    write_table(root, "users", {1: {"alias": "1", "type": "extensions", "domain": "1", "id": "1"},
                                2: {"alias": "2", "type": "extensions", "domain": "1", "id": "2"},
                                3: {"alias": "3", "type": "hunts", "domain": "1", "id": "1"}})
    write_table(root, "user_alias", {1: {"user": "1", "domain": "1", "name": "40"},
                                     2: {"user": "2", "domain": "1", "name": "41"},
                                     3: {"user": "3", "domain": "1", "name": "300300"}})
    write_table(root, "hunts", {1: {"display": "Sales"}})
    write_table(root, "trunks", {1: {"name": "Carrier", "domain": "1", "type": "gateway", "aadr": CARRIER,
                                     "reg_registrar": CARRIER + ":5060"}})
    # 40's credentials are weak; 41's web password is the user's.
    write_table(root, "extensions", {1: {"password": "1", "web_pass": EXT_PASS, "mb_pin": "1111"},
                                     2: {"web_pass": USER_PASS}})
    write_table(root, "adrbook", {1: {"domain": "1", "user": "", "number": "200", "first": "Alpha", "name": "Same"},
                                  2: {"domain": "1", "user": "", "number": "200", "first": "Beta", "name": "Same"}})
    # A recording that makes the backup larger than 1 MiB.
    os.makedirs(os.path.join(root, "recordings"), exist_ok=True)
    with open(os.path.join(root, "recordings", "big.wav"), "wb") as f:
        f.write(os.urandom(1400000))


def row_file(root, table, row):
    path = os.path.join(root, table, "%d.xml" % row)
    return open(path).read() if os.path.exists(path) else ""


def column(root, table, row, name):
    found = re.search(r"<%s>([^<]*)</%s>" % (name, name), row_file(root, table, row))
    return html.unescape(found.group(1)) if found else ""


def alias_domain(root, name):
    """The domain of the alias of that name, None when there is none."""
    folder = os.path.join(root, "user_alias")
    for entry in os.listdir(folder):
        text = open(os.path.join(folder, entry)).read()
        if "<name>%s</name>" % name in text:
            return re.search(r"<domain>(\d*)</domain>", text).group(1)
    return None


def loaded(driver):
    wait_until(driver, lambda d: d.execute_script("return document.readyState") == "complete", "the page loads")


def submit(driver, element):
    from selenium.webdriver.common.by import By
    old = driver.find_element(By.TAG_NAME, "html")
    element.click()
    wait_until(driver, lambda d: d.find_element(By.TAG_NAME, "html").id != old.id, "the page after the submit")
    loaded(driver)


def accept_alert(driver):
    try:
        driver.switch_to.alert.accept()
        return True
    except Exception:
        return False


def no_domain_then_choice(driver, base, root):
    from selenium.webdriver.common.by import By
    driver.get(base + "dom_acclist.htm")
    loaded(driver)
    driver.find_element(By.ID, "other_names").send_keys("77")
    submit(driver, driver.find_element(By.ID, "add_other"))
    check(driver.find_elements(By.ID, "error_no_domain") and not driver.find_elements(By.ID, "created"),
          "adding an account without a domain asks for one: %r" % driver.page_source[:1500])
    check(alias_domain(root, "77") is None, "no account is created without a domain")
    driver.get(base + "dom_dialplans.htm")
    loaded(driver)
    driver.find_element(By.ID, "name").send_keys("Nowhere")
    submit(driver, driver.find_element(By.ID, "add_plan"))
    check(driver.find_elements(By.ID, "error_no_domain"), "adding a dial plan without a domain asks for one")
    check("Nowhere" not in "".join(row_file(root, "dial_plan", n) for n in range(1, 5)), "no dial plan is made")
    # The message is shown once.
    driver.get(base + "dom_dialplans.htm")
    loaded(driver)
    check(not driver.find_elements(By.ID, "error_no_domain"), "the message goes with its page")

    # The domain list's link, opened as it is (a GET), chooses the domain.
    driver.get(base + "reg_domains.htm")
    loaded(driver)
    href = driver.find_element(By.LINK_TEXT, OTHER).get_attribute("href")
    driver.get(href)
    loaded(driver)
    driver.get(base + "dom_acclist.htm")
    loaded(driver)
    driver.find_element(By.ID, "other_names").send_keys("77")
    submit(driver, driver.find_element(By.ID, "add_other"))
    check(driver.find_elements(By.ID, "created") and not driver.find_elements(By.ID, "error_no_domain"),
          "the account is created once a domain is chosen: %r" % driver.page_source[:1500])
    check(alias_domain(root, "77") == "2", "77 is an account of %s: %r" % (OTHER, alias_domain(root, "77")))


def renewal(driver, base, root):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select
    driver.get(base + "reg_domains.htm")
    loaded(driver)
    driver.find_element(By.LINK_TEXT, DOMAIN).click()
    wait_until(driver, lambda d: d.current_url.endswith("/dom_accounts.htm"), "the domain's account list")
    loaded(driver)
    rows = [r for r in driver.find_elements(By.CSS_SELECTOR, "#account_list tbody tr")
            if r.find_elements(By.CSS_SELECTOR, "td.account") and
            r.find_element(By.CSS_SELECTOR, "td.account").text.strip() == "40"]
    check(rows, "40 is listed")
    rows[0].find_element(By.CSS_SELECTOR, "input[type=checkbox]").click()
    Select(driver.find_element(By.ID, "acc_action")).select_by_value("secure_extension")
    submit(driver, driver.find_element(By.ID, "run_action"))
    shown = driver.find_elements(By.ID, "new_credentials")
    check(shown, "the renewal shows the new credentials: %r" % driver.page_source[:1500])
    text = shown[0].text
    sip, web, pin = column(root, "extensions", 1, "password"), column(root, "extensions", 1, "web_pass"), \
        column(root, "extensions", 1, "mb_pin")
    check(sip != "1" and len(pin) == 10 and web == EXT_PASS, "the weak ones were renewed: %r %r" % (sip, pin))
    check(text == "40@%s: The SIP Password is: %s and Web Password is: %s and Mailbox PIN is: %s"
          % (DOMAIN, sip, web, pin), "the page shows the stored values: %r" % text)
    check(not console_errors(driver), "console errors: %s" % console_errors(driver))
    driver.get(base + "dom_accounts.htm")
    loaded(driver)
    check(not driver.find_elements(By.ID, "new_credentials") and pin not in driver.page_source,
          "the credentials are shown only once")


def address_book(driver, base):
    from selenium.webdriver.common.by import By
    driver.get(base + "dom_adrbook.htm")
    loaded(driver)
    text = driver.page_source
    check("Alpha" in text and "Beta" in text, "both entries of number 200 are listed: %r" % text[:2000])


def backups(driver, base, port, cookie, root, work):
    from selenium.webdriver.common.by import By
    status, _, _, body = request(port, "GET", "/pbx.tar", cookie=cookie)
    text = body.decode(errors="replace")
    check(status == 500 and "max_tar" in text and "reg_system.htm" in text and "not found" not in text,
          "a backup over max_tar says so: %d %r" % (status, text[:600]))

    # The archive to restore: this root's tables and recordings, with a
    # max_tar that lets the next backup through.
    archive = os.path.join(work, "pbx.tar")
    with tarfile.open(archive, "w", format=tarfile.USTAR_FORMAT) as tar:
        settings = open(os.path.join(root, "pbx.xml")).read().replace(
            "<max_tar>%d</max_tar>" % MAX_TAR, "<max_tar>8388608</max_tar>")
        data = settings.encode()
        info = tarfile.TarInfo("pbx.xml")
        info.size = len(data)
        tar.addfile(info, io.BytesIO(data))
        for folder in ("domains", "domain_alias", "users", "user_alias", "extensions", "hunts", "adrbook",
                       "recordings"):
            if os.path.isdir(os.path.join(root, folder)):
                tar.add(os.path.join(root, folder), arcname=folder)
    check(os.path.getsize(archive) > 1048576 + 300000, "the archive is over 1 MiB")
    driver.get(base + "reg_maintenance.htm")
    loaded(driver)
    driver.find_element(By.ID, "tar").send_keys(archive)
    driver.find_element(By.ID, "savetar").click()
    wait_until(driver, accept_alert, "the question before the restore")
    wait_until(driver, lambda d: d.find_elements(By.ID, "action_result") or d.find_elements(By.ID, "action_error"),
               "the maintenance page after the restore")
    result = driver.find_elements(By.ID, "action_result")
    check(result and "restored" in result[0].text, "the restore of a large backup: %r" % driver.page_source[:1200])
    status, _, _, body = request(port, "GET", "/pbx.tar", cookie=driver.get_cookie("session")["value"])
    check(status == 200 and tarfile.is_tarfile(io.BytesIO(body)), "with max_tar raised the backup downloads")


def user_feature_codes(driver, base, root):
    from selenium.webdriver.common.by import By
    log_in(driver, base, "41@" + DOMAIN, USER_PASS, expect_page="usr_index.htm")
    driver.get(base + "usr_feature_codes.htm")
    loaded(driver)
    code = driver.find_element(By.CSS_SELECTOR, "#code_park td.cCode").text
    check(code == "*85", "the user sees the domain's park code: %r" % code)
    check(PROV_PASS not in driver.page_source, "and none of the domain's passwords")


def basic_of_other_types(port):
    import base64
    for name, password, expected in (("41", USER_PASS, 200), ("300300", EXT_PASS, 401)):
        token = base64.b64encode(("%s@%s:%s" % (name, DOMAIN, password)).encode()).decode()
        status, _, _, _ = request(port, "GET", "/usr_index.htm?auth=basic", headers={"Authorization": "Basic " + token})
        check(status == expected, "Basic credentials of %s: %d, not %d" % (name, status, expected))


def leading_empty_line(port):
    with socket.create_connection(("127.0.0.1", port), timeout=10 * progress_scale()) as s:
        s.sendall(b"\r\nGET /robots.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
        answer = b""
        try:
            while True:
                part = s.recv(65536)
                if not part:
                    break
                answer += part
        except socket.timeout:
            pass
    check(answer.startswith(b"HTTP/1.1 200 "), "a request after an empty line is answered: %r" % answer[:200])


def active_call_with_blank_name(driver, base, server, sip_port):
    """The administrator's call list is open when a carrier's caller whose
    display name is " Bob" calls 41's mailbox: the row comes by the list's
    live update, and the name is shown (a local caller is shown by his
    account, so the caller comes over the trunk)."""
    from selenium.webdriver.common.by import By
    server.wait_for(r"^Trunk \S+ \(Carrier\) is associated with the following addresses: " + re.escape(CARRIER), 20)
    driver.get(base + "reg_calls.htm")
    wait_until(driver, lambda d: d.find_elements(By.ID, "call_list"), "the call list")
    caller = Caller(sip_port, source=CARRIER, user="5551234", domain="carrier.test", display=" Bob")
    try:
        answer = caller.call("41", seconds=10)
        check(answer is not None and answer.startswith("SIP/2.0 200"), "the mailbox answers: %r" % (answer or "")[:80])
        wait_until(driver, lambda d: any("Bob" in r.text for r in d.find_elements(By.CSS_SELECTOR,
                                                                                 "#call_list tbody tr")),
                   "the live call list shows the call of \" Bob\"")
        check(not console_errors(driver), "the call list: console errors %s" % console_errors(driver))
        caller.bye(answer)
    finally:
        caller.close()


def main(binary):
    with tempfile.TemporaryDirectory(prefix="tarvelo_steps_") as work, \
            served_browser(binary, dict(max_tar=str(MAX_TAR), password_policy="medium"), prepare=write_root,
                           allowed=ALLOWED) as (server, driver, base):
        root = server.root
        ports = server.ports
        port = server.http_port
        leading_empty_line(port)
        basic_of_other_types(port)
        cookie = log_in(driver, base, "admin", admin_password(root), expect_page="reg_index.htm")["value"]
        active_call_with_blank_name(driver, base, server, ports["sip"])
        no_domain_then_choice(driver, base, root)
        renewal(driver, base, root)
        # The address book is read some seconds after the start.
        server.wait_for(r"^Table adrbook: Finished reading 2 rows$", 30)
        address_book(driver, base)
        backups(driver, base, port, cookie, root, work)
        driver.delete_all_cookies()
        user_feature_codes(driver, base, root)
    print("web admin steps: ok")


if __name__ == "__main__":
    main(sys.argv[1])
