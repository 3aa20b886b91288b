"""The queue table of an agent group on the real server, with real calls:
agent 41 (a sipp phone) answers 40's call to group 600, and 43's call
waits behind it, as no other agent is free. Extension 44, who
watches 600 (`showacd`), logs in on the web, chooses the queue, and both
the AJAX feed "acd_calls" and the page usr_acd.htm show, in row order,
the caller as the pages show a party (the name the server gave the
call, "Ext 40", with the number: "Ext 40 (40)") and the called
group with the agent who took the call ("600 (41)"; the waiting call has
none), with the state words the request or the page passed. Every wait is
bounded."""

import re
import sys
import time
from urllib.parse import urlencode
from xml.etree import ElementTree

from call_control_test import wait_until
from extension_outcomes_test import bye
from group_calls_test import run_with_phones, write_group_accounts
from sip_ua import Caller, status
from tarvelo_harness import check, progress_scale
from trunk_calls_test import set_columns
from web_ajax_upload_test import log_in, request, wait_until_served

DOMAIN = "demo.test"
NAMES = ["40", "41", "42", "43", "44"]
WEB_PASS = "watch-Pass-44x"
ALLOWED = [r"^Could not find a trunk \(\d+ trunks\)$"]


def write(root):
    write_group_accounts(root, NAMES, [("acds", {"600": {"agents": "41", "speed_limit": "1", "timeout": "20"}})])
    set_columns(root, "extensions", NAMES.index("44") + 1, web_pass=WEB_PASS, showacd="600")


def cells(rows):
    """The cell texts of each table row."""
    return [re.findall(r'<td class="cText">(.*?)</td>', r) for r in re.findall(r"<tr[^>]*>(.*?)</tr>", rows, re.S)]


def watcher_session(port):
    """44's session with queue 600 chosen."""
    wait_until_served(port)
    cookie = log_in(port, "44@" + DOMAIN, WEB_PASS)
    status_code, _, _, page = request(port, "GET", "/usr_acd.htm", cookie=cookie)
    check(status_code == 200, "usr_acd.htm: %d" % status_code)
    token = re.search(rb'<meta name="tarvelo-token" content="([^"]+)">', page).group(1).decode()
    form = urlencode(dict(sq="600", token=token))
    request(port, "POST", "/usr_acd.htm", form, cookie, {"Content-Type": "application/x-www-form-urlencoded"})
    return cookie


def feed_rows(port, cookie):
    status_code, _, _, body = request(port, "GET", "/ajax.htm?action=acd_calls&c=talking&r=ringing&w=queued",
                                      cookie=cookie)
    check(status_code == 200, "the acd_calls feed: %d %r" % (status_code, body[:200]))
    return cells(ElementTree.fromstring(body).findtext("Calls") or "")


def page_rows(port, cookie):
    _, _, _, page = request(port, "GET", "/usr_acd.htm", cookie=cookie)
    text = page.decode(errors="replace")
    table = text.split('id="queue_calls"', 1)[1].split("</table>", 1)[0]
    return cells(table)


def queue_case(root, sip_port, phones, server):
    phones["41"].start("device_answers")
    callers = []
    try:
        bob = Caller(sip_port, user="40", password="secret40", domain=DOMAIN)
        callers.append(bob)
        answer = bob.call("600", seconds=10)
        check(answer is not None and status(answer) == 200, "40's call to 600: %r" % bob.codes())
        bob._ack(answer)
        wait_until(lambda: any(m == "ACD: Connected agent 41" for _, m in server.messages()), 15,
                   "agent 41 connected")
        other = Caller(sip_port, user="43", password="secret43", domain=DOMAIN)
        callers.append(other)
        waiting = other.call("600", seconds=10)
        check(waiting is not None and status(waiting) == 200, "43's call to 600: %r" % other.codes())
        other._ack(waiting)
        cookie = watcher_session(server.http_port)
        expected = [["Ext 40 (40)", "600 (41)", "talking"], ["Ext 43 (43)", "600", "queued"]]
        # The feed keeps an answer for a few seconds: the second call may
        # join it only on a later request.
        deadline = time.time() + 15 * progress_scale()
        got = [row[:3] for row in feed_rows(server.http_port, cookie)]
        while got != expected and time.time() < deadline:
            time.sleep(0.5)
            got = [row[:3] for row in feed_rows(server.http_port, cookie)]
        check(got == expected, "the feed's queue table: %r" % got)
        page = [row[:3] for row in page_rows(server.http_port, cookie)]
        check(page == [["Ext 40 (40)", "600 (41)", "connected"], ["Ext 43 (43)", "600", "waiting"]],
              "the page's queue table: %r" % page)
        bye(other, waiting)
        bye(bob, answer)
        phones["41"].finish("the agent")
    finally:
        for caller in callers:
            caller.close()


def main(binary):
    run_with_phones(binary, write, ["41"], queue_case, ALLOWED)
    print("acd queue table: ok")


if __name__ == "__main__":
    main(sys.argv[1])
