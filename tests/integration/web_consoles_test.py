"""The consoles' feeds of the real binary, with curl and in a headless
Chromium. Extension 40 watches "4[12]" (41 and 42), the agent group 600,
the conference room 700 and the park orbit 800. With curl and a session
cookie: pacusers answers <Me> with VM, Credit and ParkOrbit, one <Ex> per
watched extension in name order and the token; pacdnd (a POST with the
session's token) flips dnd; waccalls with the token "start" answers the
full picture in its section order; a waccalls of an account nothing
happens to answers after 120.5 to 121 s, and one of 40 wakes within about
a second of a pacdnd from another session; call_list with domain=true
lists the domain's call with its <Total>; search_suggest finds an address
book entry by its first name and gives its number; wait_for_im answers
the message of a sendim; dialplan_test answers output, trunk and
preference. While 200 polls wait, the administrator's page still loads
within 2 s. In Chromium, the attendant console (pac_user.htm after the
console login) shows 41 ringing and then busy while a sipp phone rings
and answers, without a reload, and its do-not-disturb button reaches the
extension's row file. The web client (wac.htm, in a second browser) shows
the same call ringing and then connected, and its hang-up button ends it
for both phones; the user's monitor page (usr_monitor.htm) shows its own
do-not-disturb switched through the feed and finds an address book entry.
Both load their scripts and styles without a console error. The idle poll runs in a thread beside the rest, so
the test waits for it only once. Every wait is bounded."""

import http.client
import os
import re
import shutil
import sys
import tempfile
import threading
import time
from urllib.parse import urlencode
from xml.etree import ElementTree

from extension_outcomes_test import Phone
from register_test import wait_for_sip, write_demo_accounts
from sip_ua import Caller, status
from tarvelo_harness import check, progress_scale, running_server, temporary_root, write_table
from trunk_calls_test import set_columns
from web_login_test import admin_password, browser, console_errors, wait_until
from web_login_test import log_in as browser_log_in

DOMAIN = "demo.test"
NAMES = ["40", "41", "42", "43", "44"]
WEB_PASS = {name: "web-Pass-" + name for name in NAMES}
WAIT = 40
POLLS = 200
ACCEPT_RATE = 50
# The caller's call is first checked against the trunks' addresses.
ALLOWED = [r"^Could not find a trunk \(\d+ trunks\)$"]


def write_accounts(root):
    write_demo_accounts(root, domains={1: DOMAIN}, accounts=[(1, n, "secret" + n) for n in NAMES])
    users = {i: {"alias": i, "domain": 1, "type": "extensions", "id": i} for i in range(1, 6)}
    aliases = {i: {"user": i, "domain": 1, "name": n} for i, n in enumerate(NAMES, start=1)}
    users[6] = {"alias": 6, "domain": 1, "type": "acds", "id": 1}
    aliases[6] = {"user": 6, "domain": 1, "name": "600"}
    users[7] = {"alias": 7, "domain": 1, "type": "conferences", "id": 1}
    aliases[7] = {"user": 7, "domain": 1, "name": "700"}
    users[8] = {"alias": 8, "domain": 1, "type": "orbits", "id": 1}
    aliases[8] = {"user": 8, "domain": 1, "name": "800"}
    write_table(root, "users", users)
    write_table(root, "user_alias", aliases)
    write_table(root, "domain_alias", {1: {"domain": 1, "name": DOMAIN}, 2: {"domain": 1, "name": "localhost"}})
    write_table(root, "acds", {1: {"display": "Sales", "agents": "41 42", "all_agents": "41 42"}})
    write_table(root, "conferences", {1: {"name": "Board & room", "type": "open"}})
    write_table(root, "orbits", {1: {"name": "Park"}})
    for row, name in enumerate(NAMES, start=1):
        set_columns(root, "extensions", row, web_pass=WEB_PASS[name], mb_enable="false", cfn_timeout="20")
    set_columns(root, "extensions", 1, pacusers="4[12] 600 700 800", credit="", cfb="44")
    set_columns(root, "users", 2, credit="12.50")
    write_table(root, "adrbook", {1: {"domain": "1", "user": "1", "number": "+4930123456", "first": "Anna",
                                      "name": "Berg & Sons"},
                                  2: {"domain": "1", "user": "", "number": "+4930999", "first": "Anton",
                                      "name": "Shared"}})
    write_table(root, "trunks", {1: {"name": "Carrier", "domain": "1", "reg_registrar": "sip.carrier.test"}})
    write_table(root, "dial_plan", {1: {"name": "Standard", "domain": "1"}})
    write_table(root, "dial_plan_entry", {1: {"id": "1", "preference": "10", "trunk": "1", "pattern": "9*",
                                              "replacement": "*"},
                                          2: {"id": "1", "preference": "9", "trunk": "-", "pattern": "0*",
                                              "replacement": ""}})


# ---- HTTP -----------------------------------------------------------------------

def request(port, method, path, body=None, cookie=None, headers=None, timeout=WAIT):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        sent = dict(headers or {})
        if cookie:
            sent["Cookie"] = "session=" + cookie
        connection.request(method, path, body=body, headers=sent)
        answer = connection.getresponse()
        return answer.status, {k.lower(): v for k, v in answer.getheaders()}, answer.read()
    finally:
        connection.close()


def log_in(port, account, password):
    _, head, _ = request(port, "GET", "/")
    cookie = re.match(r'session=("?)([0-9a-z]{20})', head.get("set-cookie", "")).group(2)
    form = urlencode(dict(login="true", login_account=account, login_password=password, login_type="auto"))
    code, head, _ = request(port, "POST", "/login.htm", form, cookie,
                            {"Content-Type": "application/x-www-form-urlencoded"})
    check(code == 302, "%s logs in: %s" % (account, code))
    match = re.match(r'session=("?)([0-9a-z]{20})', head.get("set-cookie", ""))
    return match.group(2) if match else cookie


def token_of(port, cookie):
    _, _, page = request(port, "GET", "/usr_monitor.htm", cookie=cookie)
    match = re.search(rb'data-token="([^"]+)"', page)
    check(match, "the console page carries the session's token: %r" % page[:300])
    return match.group(1).decode()


def ajax(port, cookie, query, timeout=WAIT):
    code, head, body = request(port, "GET", "/ajax.htm?action=" + query, cookie=cookie, timeout=timeout)
    check(code == 200 and head.get("content-type") == "text/xml", "%s: %s %r" % (query, code, body[:200]))
    return body


def post(port, cookie, token, query):
    code, _, body = request(port, "POST", "/ajax.htm?action=" + query, urlencode({"token": token}), cookie,
                            {"Content-Type": "application/x-www-form-urlencoded", "X-Tarvelo-Token": token})
    check(code == 200, "POST %s: %s %r" % (query, code, body[:200]))
    return body


def row_column(root, table, row, column):
    with open(os.path.join(root, table, "%d.xml" % row)) as f:
        text = f.read()
    match = re.search("<%s>([^<]*)</%s>" % (column, column), text)
    return match.group(1) if match else ""


class Poll(threading.Thread):
    """One AJAX request in the background, timed."""

    def __init__(self, port, cookie, query, timeout=200):
        super().__init__(daemon=True)
        self.args = (port, cookie, query, timeout)
        self.started = self.ended = None
        self.body = None
        self.error = None

    def run(self):
        self.started = time.time()
        try:
            self.body = ajax(*self.args[:3], timeout=self.args[3])
        except BaseException as e:  # reported by the joining test
            self.error = e
        self.ended = time.time()

    def result(self, seconds):
        self.join(seconds)
        check(not self.is_alive(), "%s still waits after %d s" % (self.args[2], seconds))
        check(self.error is None, "%s: %r" % (self.args[2], self.error))
        return self.body, self.ended - self.started


# ---- the checks ------------------------------------------------------------------

def pac_checks(port, root, cookie, token):
    root_xml = ElementTree.fromstring(ajax(port, cookie, "pacusers&token=t"))
    me = root_xml.find("Me")
    check(me is not None and me.findtext("Account") == "40" and me.findtext("VM") == "0/0" and
          me.findtext("Credit") == "0" and me.findtext("ParkOrbit") == "0" and me.findtext("R") == "0",
          "pacusers: <Me>: %r" % ElementTree.tostring(root_xml))
    check(me.find("forward/busy") is not None and me.findtext("forward/busy") == "44", "<Me> shows cfb")
    exes = [e.findtext("Account") for e in root_xml.findall("Ex")]
    check(exes == ["41", "42"], "one <Ex> per watched extension in name order: %r" % exes)
    ex41 = root_xml.findall("Ex")[0]
    check(ex41.findtext("Credit") == "12.50" and ex41.findtext("VM") == "" and
          ex41.findtext("AS/ACD/Q") == "600", "41's own values and queue: %r" % ElementTree.tostring(ex41))
    check(root_xml.findtext("Token") == "t", "the token comes back")
    # The console's queues and rooms.
    queues = ElementTree.fromstring(ajax(port, cookie, "pacqueue"))
    check([a.findtext("A") for a in queues.findall("Acd/Agent")] == ["41", "42"] and
          queues.findtext("Acd/N") == "600", "pacqueue: %r" % ElementTree.tostring(queues))
    # 41's phone is registered (and may still rest after its call), 42 has none.
    states = [a.findtext("S") for a in queues.findall("Acd/Agent")]
    check(states[0] in ("agentReady", "agentWorkingAfterCall") and states[1] == "not registered",
          "the agents' states: %r" % states)
    rooms = ElementTree.fromstring(ajax(port, cookie, "pacconf"))
    check(rooms.findtext("Conf/N") == "700" and rooms.findtext("Conf/D") == "Board & room",
          "pacconf: %r" % ElementTree.tostring(rooms))
    before = row_column(root, "extensions", 1, "dnd")
    check(post(port, cookie, token, "pacdnd").endswith(b"<ResultSet></ResultSet>\r\n"), "pacdnd's frame")
    check(row_column(root, "extensions", 1, "dnd") == ("false" if before == "true" else "true"), "pacdnd flips dnd")
    post(port, cookie, token, "pacdnd")
    check(row_column(root, "extensions", 1, "dnd") == ("true" if before == "true" else "false"), "and back")


def wac_full_checks(port, cookie):
    body = ajax(port, cookie, "waccalls&token=start")
    root_xml = ElementTree.fromstring(body)
    order = [child.tag for child in root_xml]
    check(order == ["responseType", "responseToken", "me", "extensions", "conferences", "queues", "parkOrbits"],
          "the full answer's sections: %r" % order)
    check(root_xml.findtext("responseType") == "full" and root_xml.findtext("me/account") == "40",
          "the full answer: %r" % body[:300])
    check(cookie not in body.decode(), "the console token is not the session id")
    check([e.findtext("account") for e in root_xml.findall("extensions/extension")] == ["41", "42"],
          "the watched extensions")
    check(root_xml.findtext("parkOrbits/orbit/status") == "available", "the orbit is free")
    return root_xml.findtext("responseToken")


def lookup_checks(port, cookie, token, im_cookie):
    found = ElementTree.fromstring(ajax(port, cookie, "search_suggest&adrbook=an"))
    check([(l.findtext("N"), l.findtext("D")) for l in found.findall("L")] == [("+4930123456", "Berg & Sons")],
          "the user's own address book entry by its first name: %r" % ElementTree.tostring(found))
    found = ElementTree.fromstring(ajax(port, cookie, "search_suggest&extension=4"))
    check(len(found.findall("L")) == 5, "the five extensions beginning with 4: %r" % ElementTree.tostring(found))
    check(ajax(port, cookie, "get_user_id&user=41") == b"2" and ajax(port, cookie, "get_user_type&user=600") ==
          b"acds" and ajax(port, cookie, "get_user_id&user=nobody") == b"", "the account look-ups")
    # A message to 41, whose web client waits for one.
    waiter = Poll(port, im_cookie, "wait_for_im")
    waiter.start()
    time.sleep(1)
    post(port, cookie, token, "sendim&" + urlencode({"im_dest": "41", "im_msg": "Lunch <at> 1 & more?"}))
    body, _ = waiter.result(10)
    check(ElementTree.fromstring(body).findtext("IM") == "Lunch <at> 1 & more?", "wait_for_im: %r" % body)
    plan = ElementTree.fromstring(ajax(port, cookie, "dialplan_test&dialplan=Standard&input=9123"))
    check(plan.findtext("output") == "sip:123@sip.carrier.test;user=phone" and plan.findtext("trunk") == "Carrier" and
          plan.findtext("pref") == "10", "dialplan_test: %r" % ElementTree.tostring(plan))
    plan = ElementTree.fromstring(ajax(port, cookie, "dialplan_test&dialplan=Standard&input=0800"))
    check(plan.findtext("pref") == "9" and plan.find("output") is not None, "the lower preference first: %r"
          % ElementTree.tostring(plan))


def wake_check(port, cookie, other_cookie, other_token):
    """A waccalls of 40 wakes soon after a pacdnd of another session."""
    ajax(port, cookie, "waccalls&token=start")
    waiter = Poll(port, cookie, "waccalls&token=next")
    waiter.start()
    time.sleep(2)
    check(waiter.is_alive(), "the poll waits")
    post(port, other_cookie, other_token, "pacdnd")
    # From the change's answer: a loaded sanitized server may take a while
    # over the change itself, but once it is made the poll wakes soon.
    changed = time.time()
    body, _ = waiter.result(10)
    woke = waiter.ended - changed
    check(woke <= 1.3, "the change wakes the poll within a second (and its gathering delay): %.2f s" % woke)
    root_xml = ElementTree.fromstring(body)
    check(root_xml.findtext("responseType") == "partial" and
          root_xml.findtext("Extensions/extension/account") == "40", "the partial answer: %r" % body)
    post(port, other_cookie, other_token, "pacdnd")


def admin_page_check(port, admin):
    started = time.time()
    code, _, _ = request(port, "GET", "/reg_index.htm", cookie=admin, timeout=10)
    took = time.time() - started
    check(code == 200 and took < 2, "the administrator's page with %d polls waiting: %s in %.2f s"
          % (POLLS, code, took))


def answer_bye(caller, seconds):
    """Waits for the server's BYE to the caller and answers it with 200."""
    deadline = time.time() + seconds
    while time.time() < deadline:
        text = caller._read(deadline - time.time())
        if text is None:
            break
        if not text.startswith("BYE "):
            continue
        caller.ok(text)
        return True
    return False


def web_client(port):
    """A second browser with the web client of 40, showing 41 idle."""
    from selenium.webdriver.common.by import By
    profile = tempfile.mkdtemp(prefix="tarvelo_wac_")
    driver = browser(profile)
    base = "http://127.0.0.1:%d/" % port
    browser_log_in(driver, base, "40@" + DOMAIN, WEB_PASS["40"], expect_page="usr_index.htm")
    console_errors(driver)
    driver.get(base + "wac.htm")
    wait_until(driver, lambda d: (d.find_elements(By.ID, "ex_41") or [None])[0] is not None and
               d.find_element(By.ID, "ex_41").get_attribute("data-state") == "idle", "the web client shows 41 idle")
    check(driver.find_element(By.ID, "me_account").text == "40", "the web client's own account")
    check("{lng" not in driver.page_source and "{ssi" not in driver.page_source, "the web client is filled")
    return driver, profile


def console_log_in(driver, base):
    """40 logs in to the attendant console, which opens pac_user.htm."""
    from selenium.webdriver.common.by import By
    driver.get(base + "pac_login.htm")
    wait_until(driver, lambda d: d.find_elements(By.ID, "pac_login_form"), "the console login form")
    driver.find_element(By.ID, "login_account").send_keys("40@" + DOMAIN)
    driver.find_element(By.ID, "login_password").send_keys(WEB_PASS["40"])
    driver.find_element(By.ID, "pac_login_form").submit()
    wait_until(driver, lambda d: d.current_url.endswith("/pac_user.htm"), "the console page")


def console_browser(port, root, phones, sip_port):
    from selenium.webdriver.common.by import By
    profile = tempfile.mkdtemp(prefix="tarvelo_console_")
    driver = browser(profile)
    base = "http://127.0.0.1:%d/" % port
    caller = None
    wac = wac_profile = None
    try:
        wac, wac_profile = web_client(port)
        console_log_in(driver, base)
        # The login page's own complaints are not the console's.
        console_errors(driver)
        state = lambda d: (d.find_elements(By.ID, "ex_41") or [None])[0]
        wait_until(driver, lambda d: state(d) is not None and state(d).get_attribute("data-state") == "idle",
                   "41 is idle")
        check("{lng" not in driver.page_source and "{ssi" not in driver.page_source, "the console page is filled")
        phones["41"].start("device_rings_then_answers")
        caller = Caller(sip_port, user="43", password="secret43", domain=DOMAIN)
        answer = {}
        placing = threading.Thread(target=lambda: answer.setdefault("final", caller.call("41", seconds=20)),
                                   daemon=True)
        placing.start()
        wait_until(driver, lambda d: state(d).get_attribute("data-state") == "ringing", "41 rings on the console")
        wait_until(wac, lambda d: state(d).get_attribute("data-state") == "ringing", "41 rings in the web client")
        wait_until(driver, lambda d: state(d).get_attribute("data-state") == "busy", "then 41 is busy")
        wait_until(wac, lambda d: state(d).get_attribute("data-state") == "busy", "the web client shows it too")
        placing.join(WAIT)
        final = answer.get("final")
        check(final is not None and status(final) == 200, "the call is answered")
        caller._ack(final)
        # While the call is up the domain's call list has it.
        session = driver.get_cookie("session")["value"]
        listed = ElementTree.fromstring(ajax(port, session, "call_list&domain=true"))
        check(listed.findtext("Token") is not None and listed.findtext("Calls/Total") == "1" and
              len(listed.findall("Calls/Call")) == 1, "call_list: %r" % ElementTree.tostring(listed))
        # The web client hangs the call up (CSTA ClearCall): the server
        # sends both phones a BYE.
        # (A redraw may replace the row between finding and clicking.)
        wait_until(wac, lambda d: d.find_element(By.CSS_SELECTOR, "#call_rows tr[data-owner='41'] button").click()
                   or True, "the web client's hang-up button")
        check(answer_bye(caller, WAIT), "the caller gets the web client's hang-up")
        phones["41"].finish("the console's call")
        wait_until(driver, lambda d: state(d).get_attribute("data-state") == "idle", "41 is idle again")
        wait_until(wac, lambda d: state(d).get_attribute("data-state") == "idle", "and in the web client")
        check(not wac.find_elements(By.CSS_SELECTOR, "#call_rows tr"), "the web client lists no call")
        check(not console_errors(wac), "web client console errors: %s" % console_errors(wac))
        before = row_column(root, "extensions", 1, "dnd")
        driver.find_element(By.ID, "dnd_button").click()
        deadline = time.time() + WAIT
        while row_column(root, "extensions", 1, "dnd") == before and time.time() < deadline:
            time.sleep(0.1)
        check(row_column(root, "extensions", 1, "dnd") == "true", "the console's DND reaches 40's row file")
        wait_until(driver, lambda d: d.find_element(By.ID, "me").get_attribute("data-dnd") == "true",
                   "the console shows the DND")
        check(not console_errors(driver), "console errors: %s" % console_errors(driver))
        for page in ("pac_queue.htm", "pac_conference.htm", "pac_im.htm"):
            driver.get(base + page)
            wait_until(driver, lambda d: "{lng" not in d.page_source, page + " is filled")
        driver.get(base + "pac_queue.htm")
        wait_until(driver, lambda d: d.find_elements(By.CSS_SELECTOR, "#queue_600 [data-agent='42']"),
                   "the console's queue lists its agents")
        check(not console_errors(driver), "console errors: %s" % console_errors(driver))
    finally:
        if caller:
            caller.close()
        if wac:
            wac.quit()
        if wac_profile:
            shutil.rmtree(wac_profile, ignore_errors=True)
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)


def web_console_browser(port):
    from selenium.webdriver.common.by import By
    profile = tempfile.mkdtemp(prefix="tarvelo_wac_")
    driver = browser(profile)
    try:
        base = "http://127.0.0.1:%d/" % port
        browser_log_in(driver, base, "40@" + DOMAIN, WEB_PASS["40"], expect_page="usr_index.htm")
        driver.get(base + "usr_monitor.htm")
        wait_until(driver, lambda d: d.find_elements(By.ID, "ex_42"), "the web console lists 42")
        check(driver.find_element(By.ID, "me_account").text == "40", "the web console's own account")
        check(driver.find_element(By.ID, "queue_600").find_elements(By.CSS_SELECTOR, "[data-agent='41']"),
              "the monitor page lists the queue's agents")
        # Its do-not-disturb button: the change comes back through the feed.
        me = lambda d: d.find_element(By.ID, "me").get_attribute("data-dnd")
        before = me(driver)
        driver.find_element(By.ID, "dnd_button").click()
        wait_until(driver, lambda d: me(d) == ("false" if before == "true" else "true"), "the monitor shows the DND")
        driver.find_element(By.ID, "dnd_button").click()
        wait_until(driver, lambda d: me(d) == before, "and back")
        driver.find_element(By.ID, "adr_search").send_keys("an")
        wait_until(driver, lambda d: "Berg & Sons" in d.find_element(By.ID, "adr_results").text,
                   "the monitor finds the address book entry")
        check(not console_errors(driver), "console errors: %s" % console_errors(driver))
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)


def main(binary):
    base = tempfile.mkdtemp(prefix="tarvelo_consoles_")
    phones = {}
    with temporary_root() as root:
        write_accounts(root)
        # The polls below come from one address.
        settings = {"web_connections_per_address": str(POLLS + 60)}
        settings["http_rate"] = str(ACCEPT_RATE)
        with running_server(binary, settings, root=root, log="8", allowed=ALLOWED) as server:
            ports = server.ports
            polls = []
            try:
                wait_for_sip(server)
                port = server.http_port
                admin = log_in(port, "admin", admin_password(root))
                # 44 watches nobody and nothing happens to it: its poll idles.
                idle = log_in(port, "44@" + DOMAIN, WEB_PASS["44"])
                idle_poll = Poll(port, idle, "waccalls&token=next")
                ajax(port, idle, "waccalls&token=start")
                idle_poll.start()
                for _ in range(POLLS - 1):
                    polls.append(Poll(port, idle, "paccalls"))
                    polls[-1].start()
                # The server takes at most http_rate new connections a second:
                # once all polls are in, the page comes.
                time.sleep(POLLS / ACCEPT_RATE + 2)
                admin_page_check(port, admin)

                phones["41"] = Phone(base, ports["sip"], "41", "reg41")
                console_browser(port, root, phones, ports["sip"])
                cookie = log_in(port, "40@" + DOMAIN, WEB_PASS["40"])
                token = token_of(port, cookie)
                other = log_in(port, "40@" + DOMAIN, WEB_PASS["40"])
                other_token = token_of(port, other)
                im_cookie = log_in(port, "41@" + DOMAIN, WEB_PASS["41"])
                pac_checks(port, root, cookie, token)
                wac_full_checks(port, cookie)
                wake_check(port, cookie, other, other_token)
                lookup_checks(port, cookie, token, im_cookie)
                web_console_browser(port)

                body, took = idle_poll.result(200)
                # The server answers 1 to 1.5 s after the 120 s limit, then
                # sends: a loaded machine adds to that, never takes from it.
                latest = 121.5 + 0.5 * progress_scale()
                check(120.5 <= took <= latest, "an idle waccalls answers after 120.5 to %.1f s: %.2f s" % (latest, took))
                partial = ElementTree.fromstring(body)
                check([c.tag for c in partial] == ["responseType", "responseToken"], "the idle answer: %r" % body)
            finally:
                for phone in phones.values():
                    phone.stop()
                shutil.rmtree(base, ignore_errors=True)
    print("web consoles: ok")


if __name__ == "__main__":
    main(sys.argv[1])
