"""The trunk, dial plan and button profile pages of the real binary, with
sipp as the carrier. In a headless Chromium a domain administrator adds a
trunk to the sipp registrar in the trunk form: sipp sees the REGISTER
with the trunk's credentials; a dial plan made in the dial plan pages
sends "0..." numbers over the trunk, so that a baresip extension dialling
0123 reaches sipp (which answers 486); the list's REGISTER link sends a
new REGISTER. The trunk editor and the text page show the trunk with the
password masked; a button profile gets a key in its editor and a copy
through the list's link; every page without a console error and with every
marker filled; a screenshot of each stays in the build tree
(test-artefacts/web_trunk_pages next to the binary).

Then over HTTP: addtrunk writes trunks/N.xml with a version-4 uuid and
the header defaults, and a name with "/" or "@" writes nothing; the text
page holds "RegPass: ********" and posting it back keeps the password; the
dial plan CSV "10;-;;.*;;;" gives one entry with trunk "-" and preference
10, whose export python's csv reads as 7 fields; bc three times names the
copies "Sales (Copy)", "(Copy 2)" and "(Copy 3)"; a button CSV keeps 138
and dnd and drops 139; editbutton sends the extension's registered phone
its button MESSAGE and the NOTIFY "check-sync;reboot=false"; the user's
own keys saved on the user's page make a profile of the account's own,
which the phone gets. One server
start; every wait is bounded."""

import csv
import io
import os
import re
import subprocess
import sys
import tempfile
import time
from urllib.parse import urlencode

from baresip_phone import Phone, available
from buttons_phone import ButtonPhone
from tarvelo_harness import (check, fail, free_port, progress_scale, running_server, sipp_port_options,
                             temporary_root, wait_until_bound, write_table)
from web_ajax_upload_test import log_in as http_log_in, request
from web_login_test import browser, check_page, console_errors, log_in, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))
DOMAIN = "example.test"
ADMIN, ADMIN_PASS = "40", "dom-Admin-Pass-40"
PHONE, PHONE_PASS = "41", "x7#Kq9!mZ2$v41"
BUTTONS, BUTTONS_PASS, BUTTONS_WEB = "42", "x7#Kq9!mZ2$v42", "user-Pass-42"
ACCOUNT, CARRIER_PASS = "4711", "carrier-Pass-1"
FORM = {"Content-Type": "application/x-www-form-urlencoded"}
# Nothing the test does may log an error.
ALLOWED = []
WAIT = 40


def write_accounts(root):
    write_table(root, "domains", {1: {"name": DOMAIN}})
    write_table(root, "domain_alias", {1: {"domain": "1", "name": DOMAIN}})
    write_table(root, "users", {
        1: {"alias": "1", "type": "extensions", "domain": "1", "id": "1"},
        2: {"alias": "2", "type": "extensions", "domain": "1", "id": "2", "dial_plan": "1"},
        3: {"alias": "3", "type": "extensions", "domain": "1", "id": "3"}})
    write_table(root, "user_alias", {1: {"user": "1", "domain": "1", "name": ADMIN},
                                     2: {"user": "2", "domain": "1", "name": PHONE},
                                     3: {"user": "3", "domain": "1", "name": BUTTONS}})
    write_table(root, "extensions", {1: {"web_pass": ADMIN_PASS, "admin": "true", "password": "x7#Kq9!mZ2$v40"},
                                     2: {"password": PHONE_PASS}, 3: {"password": BUTTONS_PASS, "web_pass": BUTTONS_WEB}})


class Carrier:
    """sipp on its own port, every message it sees and sends in its trace."""

    def __init__(self, work):
        self.port = free_port()
        self.work = work
        command = ["sipp", "-sf", os.path.join(HERE, "sipp", "carrier_registrar.xml"), "-t", "u1", "-i",
                   "127.0.0.1", "-p", str(self.port), "-nostdin", "-trace_msg"] + sipp_port_options()
        self.process = subprocess.Popen(command, cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.STDOUT)
        wait_until_bound(self.port)

    def received(self, method):
        """The requests of the method sipp received, in order."""
        out = []
        for name in sorted(os.listdir(self.work)):
            if not name.endswith("_messages.log"):
                continue
            with open(os.path.join(self.work, name), errors="replace") as f:
                text = f.read()
            for block in text.split("----------------------------------------------- ")[1:]:
                lines = block.split("\n")
                if len(lines) < 3 or " received" not in lines[1]:
                    continue
                message = "\n".join(lines[2:]).strip("\n").replace("\r\n", "\n")
                if message.startswith(method + " "):
                    out.append(message)
        return out

    def wait(self, method, count, what):
        deadline = time.time() + WAIT * progress_scale()
        while time.time() < deadline:
            got = self.received(method)
            if len(got) >= count:
                return got
            time.sleep(0.1)
        fail("%s: sipp saw %d %s" % (what, len(self.received(method)), method))

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(timeout=10)


def wait_until_served(port):
    """The web port answers; a loaded machine starts the sanitizer build slowly."""
    deadline = time.time() + WAIT * progress_scale()
    while time.time() < deadline:
        try:
            request(port, "GET", "/robots.txt")
            return
        except OSError:
            time.sleep(0.1)
    fail("the web port %d never answered" % port)


def no_console_errors(driver, what):
    errors = console_errors(driver)
    check(not errors, "%s: console errors %s" % (what, errors))


def token_of(page):
    match = re.search(rb'<meta name="tarvelo-token" content="([^"]*)">', page)
    check(match, "the page names the session's token")
    return match.group(1).decode()


def page(port, cookie, path):
    status, _, _, body = request(port, "GET", path, cookie=cookie)
    check(status == 200, "%s answers 200: %s" % (path, status))
    check_page(path, body.decode("utf-8", "replace"))
    return body


def post(port, cookie, path, fields):
    token = token_of(page(port, cookie, path))
    status, _, _, body = request(port, "POST", path, urlencode(dict(fields, token=token)), cookie, FORM)
    check(status == 200, "POST %s answers 200: %s" % (path, status))
    return body


def script_string(body, element):
    """The text a page script puts into the element, its escapes undone."""
    match = re.search(r'getElementById\("%s"\)\.value = ([\'"])(.*?)\1;' % element, body.decode("utf-8"))
    check(match, "the page fills %s" % element)

    def unescape(m):
        code = m.group(1)
        if code[0] == "x":
            return chr(int(code[1:], 16))
        if code[0] in "01234567":
            return chr(int(code, 8))
        return {"n": "\n", "r": "\r", "t": "\t"}.get(code, code)
    return re.sub(r"\\(x[0-9a-fA-F]{2}|[0-7]{3}|.)", unescape, match.group(2))


def row_file(root, table, row):
    with open(os.path.join(root, table, "%d.xml" % row), encoding="utf-8") as f:
        return dict(re.findall(r"<([a-z_0-9]+)>([^<]*)</\1>", f.read()))


def rows_of(root, table):
    folder = os.path.join(root, table)
    if not os.path.isdir(folder):
        return {}
    return {int(n[:-4]): row_file(root, table, int(n[:-4])) for n in os.listdir(folder) if n.endswith(".xml")}


# ---- in the browser --------------------------------------------------------------

def browser_checks(port, carrier, artefacts):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select
    base = "http://127.0.0.1:%d/" % port

    def show(name, heading):
        wait_until(driver, lambda d: d.find_elements(By.TAG_NAME, "h1") and heading in
                   d.find_element(By.TAG_NAME, "h1").text, "the page %s" % name)
        source = driver.page_source
        check("{ssi" not in source and "{lng" not in source, "%s is filled: %r" % (name, source[:400]))
        no_console_errors(driver, name)
        driver.save_screenshot(os.path.join(artefacts, name.replace(".htm", ".png")))

    with tempfile.TemporaryDirectory(prefix="tarvelo_chromium_") as profile:
        driver = browser(profile)
        try:
            log_in(driver, base, ADMIN + "@" + DOMAIN, ADMIN_PASS, expect_page="dom_index.htm")
            driver.find_element(By.ID, "menu_trunks").click()
            show("dom_trunks.htm", "Trunks")
            driver.find_element(By.ID, "name").send_keys("Carrier")
            Select(driver.find_element(By.ID, "type")).select_by_value("register")
            driver.find_element(By.ID, "reg_registrar").send_keys("127.0.0.1:%d" % carrier.port)
            driver.find_element(By.ID, "reg_account").send_keys(ACCOUNT)
            driver.find_element(By.ID, "reg_user").send_keys(ACCOUNT)
            driver.find_element(By.ID, "pass1").send_keys(CARRIER_PASS)
            driver.find_element(By.ID, "pass2").send_keys(CARRIER_PASS)
            driver.find_element(By.ID, "add_trunk_submit").click()
            wait_until(driver, lambda d: "Carrier (1)" in d.find_element(By.ID, "trunk_list").text,
                       "the new trunk in the list")
            registers = carrier.wait("REGISTER", 2, "the trunk registers")
            check(any(re.search(r'^Authorization: Digest .*username="%s"' % ACCOUNT, r, re.M) for r in registers),
                  "sipp sees the REGISTER with the credentials: %r" % registers)
            driver.get(base + "dom_trunks.htm")
            show("dom_trunks.htm", "Trunks")

            # A dial plan that sends 0... over the trunk.
            driver.find_element(By.ID, "menu_dialplans").click()
            show("dom_dialplans.htm", "Dial plans")
            driver.find_element(By.ID, "name").send_keys("Office")
            driver.find_element(By.ID, "add_plan").click()
            wait_until(driver, lambda d: d.find_elements(By.LINK_TEXT, "Office"), "the new dial plan in the list")
            driver.find_element(By.LINK_TEXT, "Office").click()
            show("dom_dialplan_edit.htm", "Edit dial plan")
            driver.find_element(By.NAME, "dpa0").clear()
            driver.find_element(By.NAME, "dpa0").send_keys("10")
            Select(driver.find_element(By.NAME, "dpb0")).select_by_visible_text("Carrier")
            driver.find_element(By.NAME, "dpc0").send_keys("0*")
            driver.find_element(By.NAME, "dpd0").send_keys("0*")
            driver.find_element(By.ID, "save_plan").click()
            wait_until(driver, lambda d: d.find_elements(By.NAME, "dpc1") and
                       d.find_element(By.NAME, "dpc1").get_attribute("value") == "0*", "the saved entry")
            show("dom_dialplan_edit.htm", "Edit dial plan")
            check(not driver.find_elements(By.ID, "plan_error"), "no error after a good entry")

            # A pattern in neither notation is not stored, and the page says
            # which entry it was.
            driver.find_element(By.NAME, "dpa0").clear()
            driver.find_element(By.NAME, "dpa0").send_keys("20")
            Select(driver.find_element(By.NAME, "dpb0")).select_by_visible_text("Carrier")
            driver.find_element(By.NAME, "dpc0").send_keys("+1xxx")
            driver.find_element(By.ID, "save_plan").click()
            wait_until(driver, lambda d: d.find_elements(By.ID, "plan_error"), "the error of the refused pattern")
            text = driver.find_element(By.ID, "plan_error").text
            check(text.startswith('Entry 1 (preference 20) was not saved: The pattern "+1xxx" is neither'),
                  "the error names the entry: %r" % text)
            values = [e.get_attribute("value") for e in driver.find_elements(By.CSS_SELECTOR, "input[name^=dpc]")]
            check("+1xxx" not in values and "0*" in values, "the refused pattern is not stored: %r" % values)
            show("dom_dialplan_edit.htm", "Edit dial plan")
            driver.get(base + "dom_dialplan_edit.htm")
            show("dom_dialplan_edit.htm", "Edit dial plan")
            check(not driver.find_elements(By.ID, "plan_error"), "the error is shown once")
        finally:
            driver.quit()


def call_over_trunk(sip_port, carrier):
    phone = Phone(PHONE, PHONE_PASS, DOMAIN, sip_port)
    try:
        phone.wait_registered()
        phone.dial("0123")
        invites = carrier.wait("INVITE", 1, "the call to 0123 reaches the carrier")
        check(invites[0].startswith("INVITE sip:0123@"), "the carrier is asked for 0123: %r" % invites[0][:200])
        carrier.wait("ACK", 1, "the refused call's ACK")
        phone.hangup()
    finally:
        phone.stop()


def register_link_and_editors(port, carrier, artefacts):
    """The REGISTER link in the list, then the trunk editor and its text."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select
    base = "http://127.0.0.1:%d/" % port
    with tempfile.TemporaryDirectory(prefix="tarvelo_chromium_") as profile:
        driver = browser(profile)
        try:
            log_in(driver, base, ADMIN + "@" + DOMAIN, ADMIN_PASS, expect_page="dom_index.htm")
            driver.get(base + "dom_trunks.htm")
            before = len(carrier.received("REGISTER"))
            driver.find_element(By.LINK_TEXT, "REGISTER").click()
            carrier.wait("REGISTER", before + 1, "the REGISTER link registers the trunk again")
            wait_until(driver, lambda d: d.find_elements(By.ID, "trunk_list"), "the list after the link")
            no_console_errors(driver, "the link")
            driver.find_element(By.PARTIAL_LINK_TEXT, "Carrier (1)").click()
            wait_until(driver, lambda d: d.find_elements(By.ID, "trunk_form"), "the trunk editor")
            check(driver.find_element(By.ID, "pass1").get_attribute("value") == "********",
                  "the editor shows the password masked")
            check(CARRIER_PASS not in driver.page_source, "the stored password never reaches the browser")
            no_console_errors(driver, "the editor")
            driver.save_screenshot(os.path.join(artefacts, "dom_trunk_edit.png"))
            driver.find_element(By.ID, "as_text").click()
            wait_until(driver, lambda d: d.find_elements(By.ID, "trunk_text"), "the trunk text page")
            text = driver.find_element(By.ID, "trunk_text").get_attribute("value")
            check("RegPass: ********" in text and "RegAccount: %s" % ACCOUNT in text, "the text page: %r" % text)
            no_console_errors(driver, "the text page")
            driver.save_screenshot(os.path.join(artefacts, "dom_trunk_text.png"))
            # A profile with one key, then its copy through the list's link.
            driver.find_element(By.ID, "menu_buttons").click()
            wait_until(driver, lambda d: d.find_elements(By.ID, "add_profile"), "the button profiles")
            driver.find_element(By.ID, "name").send_keys("Reception")
            driver.find_element(By.ID, "add_button_profile").click()
            wait_until(driver, lambda d: "Reception" in d.find_element(By.ID, "profile_list").text, "the new profile")
            driver.find_element(By.CSS_SELECTOR, "#profile_list a[href*='button=']").click()
            wait_until(driver, lambda d: d.find_elements(By.ID, "profile_keys"), "the profile's editor")
            driver.find_element(By.NAME, "a0").send_keys("1")
            Select(driver.find_element(By.NAME, "b0")).select_by_value("speed")
            driver.find_element(By.NAME, "c0").send_keys(PHONE)
            driver.find_element(By.NAME, "l0").send_keys("Front desk")
            driver.find_element(By.ID, "save_profile").click()
            wait_until(driver, lambda d: any(f.get_attribute("value") == "Front desk"
                                             for f in d.find_elements(By.CSS_SELECTOR, "#profile_keys input")),
                       "the saved key")
            no_console_errors(driver, "the profile's editor")
            driver.save_screenshot(os.path.join(artefacts, "dom_buttons_edit.png"))
            driver.find_element(By.ID, "back").click()
            wait_until(driver, lambda d: d.find_elements(By.ID, "profile_list"), "the button profiles again")
            driver.find_element(By.CSS_SELECTOR, "#profile_list a[href*='bc=']").click()
            wait_until(driver, lambda d: d.switch_to.alert, "the question before the copy")
            driver.switch_to.alert.accept()
            wait_until(driver, lambda d: "Reception (Copy)" in d.find_element(By.ID, "profile_list").text,
                       "the copy in the list")
            no_console_errors(driver, "the profiles")
            driver.save_screenshot(os.path.join(artefacts, "dom_buttons.png"))
        finally:
            driver.quit()


# ---- over HTTP --------------------------------------------------------------------

def trunk_checks(root, port, cookie):
    before = set(rows_of(root, "trunks"))
    for bad in ("a/b", "x@y"):
        body = post(port, cookie, "/dom_trunks.htm", {"addtrunk": "Add", "trunk": "", "name": bad})
        check(b'id="trunk_error"' in body, "the page says what is wrong with %r" % bad)
        check(set(rows_of(root, "trunks")) == before, "a name with %r writes nothing" % bad)
    post(port, cookie, "/dom_trunks.htm", {"addtrunk": "Add", "trunk": "", "name": "Second", "type": "gateway",
                                           "pass1": "pw-2", "pass2": "pw-2"})
    added = set(rows_of(root, "trunks")) - before
    check(len(added) == 1, "addtrunk writes one trunk: %r" % added)
    trunk = added.pop()
    row = row_file(root, "trunks", trunk)
    check(re.fullmatch(r"urn:uuid:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}",
                       row.get("uuid", "")), "a version-4 uuid: %r" % row)
    check(row.get("hru") == "{request-uri}" and row.get("hf") == "{trunk}" and row.get("ht") == "{request-uri}"
          and row.get("domain") == "1" and row.get("name") == "Second", "the defaults: %r" % row)

    status, _, _, _ = request(port, "GET", "/dom_trunks.htm?trunk=%d" % trunk, cookie=cookie)
    body = page(port, cookie, "/dom_trunk_text.htm")
    text = script_string(body, "trunk_text")
    check("RegPass: ********\r\n" in text and "pw-2" not in body.decode(), "the text masks the password: %r" % text)
    post(port, cookie, "/dom_trunk_text.htm", {"savetrunk": "Save", "trunk": str(trunk), "text": text})
    check(row_file(root, "trunks", trunk) == row, "the text posted back changes nothing, the password kept")

    body = post(port, cookie, "/dom_trunk_rates.htm", {"setrates": "Save", "trunk": str(trunk),
                                                       "rates": "#Currency:EUR\nGermany,49,0.02,60\n"})
    rates = [v for v in rows_of(root, "rates").values() if v.get("trunk") == str(trunk)]
    check(len(rates) == 1 and rates[0].get("prefix") == "49" and b"Germany,49,0.02,60" in body,
          "setrates replaces the trunk's rates and the page shows them: %r" % rates)


def dial_plan_checks(root, port, cookie):
    post(port, cookie, "/dom_dialplans.htm", {"adddialplan": "Add", "name": "Imported"})
    plans = {r: v for r, v in rows_of(root, "dial_plan").items() if v.get("name") == "Imported"}
    check(len(plans) == 1, "the dial plan is added: %r" % plans)
    plan = plans.popitem()[0]
    request(port, "GET", "/dom_dialplan_edit.htm?dialplan=%d" % plan, cookie=cookie)
    body = post(port, cookie, "/dom_dialplan_edit.htm", {"savedial": "Import", "dialplan": str(plan),
                                                        "csv": "10;-;;^.*;;;\n"})
    entries = [v for v in rows_of(root, "dial_plan_entry").values() if v.get("id") == str(plan)]
    check(len(entries) == 1 and entries[0].get("trunk") == "-" and entries[0].get("preference") == "10" and
          entries[0].get("pattern") == "^.*", "the CSV line gives one entry: %r" % entries)
    lines = list(csv.reader(io.StringIO(script_string(body, "plan_csv")), delimiter=";"))
    check(lines == [["10", "-", "", "^.*", "", "", ""]], "the export reads back as 7 fields: %r" % lines)


def button_checks(root, port, cookie, sip_port):
    post(port, cookie, "/dom_buttons.htm", {"addbutton": "Add", "name": "Sales"})
    profiles = {r: v for r, v in rows_of(root, "button_lists").items() if v.get("name") == "Sales"}
    check(len(profiles) == 1, "the profile is added: %r" % profiles)
    sales = profiles.popitem()[0]
    for _ in range(3):
        post(port, cookie, "/dom_buttons.htm", {"bc": str(sales)})
    names = sorted(v.get("name") for v in rows_of(root, "button_lists").values() if v.get("name", "").startswith("S"))
    check(names == ["Sales", "Sales (Copy 2)", "Sales (Copy 3)", "Sales (Copy)"], "the copies: %r" % names)

    request(port, "GET", "/dom_buttons_edit.htm?button=%d" % sales, cookie=cookie)
    post(port, cookie, "/dom_buttons_edit.htm", {"savebutton": "Import", "button": str(sales),
                                                 "csv": "138;speed;%s;Phone\ndnd;dnd;;\n139;speed;1;\n" % PHONE})
    numbers = sorted(v.get("number") for v in rows_of(root, "buttons").values() if v.get("profile") == str(sales))
    check(numbers == ["138", "dnd"], "the button CSV keeps 138 and dnd: %r" % numbers)
    page(port, cookie, "/dom_buttons_edit.htm")

    phone = ButtonPhone(sip_port, BUTTONS, BUTTONS_PASS, DOMAIN)
    try:
        phone.register()
        request(port, "GET", "/dom_buttons.htm?id=3", cookie=cookie)
        post(port, cookie, "/dom_buttons.htm", {"editbutton": "Choose", "profile": str(sales)})
        phone.wait_block(lambda b: "k=138" in b or "k=dnd" in b)
        deadline = time.time() + WAIT * progress_scale()
        while time.time() < deadline and not phone.notifies():
            time.sleep(0.05)
        check(any(re.search(r"^Event: check-sync;reboot=false", n, re.M | re.I) for n in phone.notifies()),
              "the phone gets the NOTIFY check-sync: %r" % phone.notifies())
        check(row_file(root, "extensions", 3).get("profile") == str(sales), "the extension takes the profile")

        # The user's own keys: a profile of the account's own, its phone told.
        user = http_log_in(port, BUTTONS + "@" + DOMAIN, BUTTONS_WEB)
        count = phone.block_count()
        post(port, user, "/usr_buttons.htm", {"savebutton": "Save", "mode": "user", "a0": "7", "b0": "dnd",
                                              "c0": "", "l0": "Quiet"})
        own = [r for r, v in rows_of(root, "button_lists").items() if v.get("user") == "3"]
        check(len(own) == 1 and row_file(root, "extensions", 3).get("profile") == str(own[0]),
              "the user's save makes the own profile: %r" % own)
        phone.wait_block(lambda b: "k=7" in b, after=count)
        page(port, user, "/usr_buttons.htm")
    finally:
        phone.close()


def main(binary):
    if not available():
        print("web trunk pages: baresip is missing")
        sys.exit(1)
    artefacts = os.path.join(os.path.dirname(os.path.abspath(binary)), "test-artefacts", "web_trunk_pages")
    os.makedirs(artefacts, exist_ok=True)
    with temporary_root() as root, tempfile.TemporaryDirectory(prefix="carrier_") as work:
        write_accounts(root)
        carrier = Carrier(work)
        try:
            with running_server(binary, root=root, allowed=ALLOWED) as server:
                ports = server.ports
                wait_until_served(server.http_port)
                browser_checks(server.http_port, carrier, artefacts)
                call_over_trunk(ports["sip"], carrier)
                register_link_and_editors(server.http_port, carrier, artefacts)
                cookie = http_log_in(server.http_port, ADMIN + "@" + DOMAIN, ADMIN_PASS)
                trunk_checks(root, server.http_port, cookie)
                dial_plan_checks(root, server.http_port, cookie)
                button_checks(root, server.http_port, cookie, ports["sip"])
        finally:
            carrier.stop()
    print("web trunk pages: ok")


if __name__ == "__main__":
    main(sys.argv[1])
