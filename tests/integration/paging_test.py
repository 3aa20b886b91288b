"""Paging through the real server on loopback: sipp phones register as the
members 41 and 42 and answer. Extension 40 pages group 600 live: the
members are invited with the intercom ring tone (the Alert-Info of
the built-in ringtones.xml), the caller then hears
"page_begin" (the fixture's tone), and when the caller hangs up the
members hear "page_end" and are hung up. 43 is not allowed to page (403);
a group whose member has no registration answers 404. A multicast group
sends the call's RTP to its address, which a python socket joined to the
group receives (skipped with a message where the host cannot join it). A
recorded page is played to its member after the caller hung up. Extension 40
asks for "playpage.wav" with its web password: the answer is 200, its own
recording is paged to group 602 and reaches the member, and the file stays;
a wrong password gets 401, a file that is no recording of 40's 403. Asked
for by 40's web session, it pages only with the session's token in a POST.
A recorded page that plays is listed on the paging group's page in
Chromium with its caller and length; its stop link, answered yes, ends it
for the member well before its end, and the page lists it no more. Every
wait is bounded."""

import os
import socket
import struct
import subprocess
import sys
import tempfile
import time

from extension_outcomes_test import bye
from group_calls_test import DOMAIN, answered_call, dominant_frequency, run_with_phones, write_group_accounts
from tarvelo_harness import free_port, progress_scale, wait_condition
from sip_ua import Caller, header, status
from tarvelo_harness import check, exact_line, fail, write_table, write_web_file
from trunk_calls_test import set_columns
from web_admin_messages_test import loaded
from web_list_actions_test import submit
from web_login_test import admin_password, browser, curl, log_in, post_login, request, session_cookie, wait_until

NAMES = ["40", "41", "42", "43", "45"]
ALLOWED = [r"^Could not find a trunk \(\d+ trunks\)$"]
GROUPS = {
    "600": {"ext": "41 42", "perm": "40", "display": "Office"},
    "601": {"ext": "45", "perm": "*"},
    "602": {"ext": "41", "perm": "40", "record": "true", "playback": "false"},
}
GROUP_ADDRESS = "239.255.77.17"
MULTICAST_PORT = free_port()
GROUPS["603"] = {"mode": "multicast", "ip": "%s:%d:0" % (GROUP_ADDRESS, MULTICAST_PORT), "perm": "40",
                 "codec": "PCMU"}


def tone_of(root, name):
    with open(os.path.join(root, "prompt-tones.txt")) as f:
        for line in f:
            file, frequency = line.split()
            if file == name:
                return int(frequency)
    fail("no tone for %s" % name)


def hears(peer, frequency):
    """Whether some 50 ms of what the peer received is the tone."""
    samples = peer.since(0)
    return any(abs(dominant_frequency(samples[i:i + 400]) - frequency) <= 15 for i in range(0, len(samples) - 400, 80))


def live_page(root, sip_port, phones, server):
    for name in ("41", "42"):
        phones[name].start("device_answers")
    with answered_call(sip_port, "600", "the page") as (caller, answer, peer):
        for name in ("41", "42"):
            deadline = time.time() + 10 * progress_scale()
            while time.time() < deadline and not phones[name].received("ACK"):
                time.sleep(0.05)
        begin = tone_of(root, "audio_moh/page_begin.wav")
        wait_condition("the caller hears page_begin", lambda: hears(peer, begin), 5, 0.1)
        bye(caller, answer)
    for name in ("41", "42"):
        phones[name].finish("paged member %s" % name)
    # The built-in ringtones.xml asks every phone to answer an intercom call by itself.
    for name in ("41", "42"):
        invite = phones[name].received("INVITE")[0].replace("\n", "\r\n")
        check(header(invite, "Alert-Info") == "<http://127.0.0.1>;info=alert-autoanswer;delay=0",
              "member %s was not invited with the intercom ring tone: %r" % (name, header(invite, "Alert-Info")))


def refusals(sip_port):
    caller = Caller(sip_port, user="43", password="secret43", domain=DOMAIN)
    final = caller.call("600", seconds=10)
    caller.close()
    check(final is not None and final.split("\r\n", 1)[0] == "SIP/2.0 403 Permission Denied",
          "a caller outside perm: %r" % (final or "")[:60])
    caller = Caller(sip_port, user="43", password="secret43", domain=DOMAIN)
    final = caller.call("601", seconds=10)
    caller.close()
    check(final is not None and status(final) == 404, "no registered member: %r" % (final or "")[:60])


def multicast_socket():
    """A socket joined to the group on loopback and on the default
    interface, as the server may send on either; None and the reason
    where the host cannot join."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("", MULTICAST_PORT))
    joined, error = 0, None
    for interface in ("127.0.0.1", "0.0.0.0"):
        try:
            sock.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                            struct.pack("4s4s", socket.inet_aton(GROUP_ADDRESS), socket.inet_aton(interface)))
            joined += 1
        except OSError as e:
            error = str(e)
    if not joined:
        sock.close()
        return None, error
    sock.settimeout(0.2)
    return sock, None


def multicast_page(sip_port):
    sock, error = multicast_socket()
    if sock is None:
        print("paging: the multicast case is skipped, this host cannot join %s: %s" % (GROUP_ADDRESS, error))
        return
    try:
        with answered_call(sip_port, "603", "the multicast page") as (caller, answer, _):
            got, deadline = 0, time.time() + 8
            while time.time() < deadline and got < 20:
                try:
                    data, _ = sock.recvfrom(2048)
                except socket.timeout:
                    continue
                if len(data) > 12 and data[1] & 0x7F == 0:
                    got += 1
            check(got >= 20, "PCMU packets at the group address: %d" % got)
            bye(caller, answer)
    finally:
        sock.close()


def recorded_page(sip_port, phones):
    phones["41"].start("device_answers")
    with answered_call(sip_port, "602", "the recorded page") as (caller, answer, _):
        time.sleep(2)
        check(not phones["41"].received("INVITE"), "the member rang before the page was recorded")
        bye(caller, answer)
    phones["41"].finish("member of the recorded page")
    check(phones["41"].received("INVITE"), "the recorded page was not played")


WEB_PASS = "Page-Web-40"
OWN_FILE = "recordings/msg900.wav"  # named by 40's message row 1


def write_accounts(root):
    write_group_accounts(root, NAMES, [("hoots", GROUPS)])
    set_columns(root, "extensions", 1, web_pass=WEB_PASS)
    # A recording of 40's own, the file a web request may page.
    os.makedirs(os.path.join(root, "recordings"), exist_ok=True)
    subprocess.run(["sox", "-n", "-r", "8000", "-c", "1", "-b", "16", os.path.join(root, OWN_FILE), "synth", "5",
                    "sine", "900"], check=True, timeout=20)
    write_table(root, "messages", {1: {"user": "1", "type": "record", "new": "false", "filename": OWN_FILE}})
    write_web_file(root, "token.htm", "<html><body>[{ssi var token}]</body></html>")


def web_page(root, server, phones):
    request = "playpage.wav?user=40@%s&auth=40@%s:%s&dest=602&file=msg900.wav" % (DOMAIN, DOMAIN, "%s")
    answer = curl(server.http_port, request % "wrong")
    check(answer.startswith("HTTP/1.1 401 "), "a page request with a wrong password: %r" % answer[:200])
    # A file that no message of 40's names is not paged, and the answer says so.
    answer = curl(server.http_port, (request % WEB_PASS).replace("msg900.wav", "msg901.wav"))
    check(answer.startswith("HTTP/1.1 403 "), "a page request for another file: %r" % answer[:200])
    # The member's 180 comes once more after its answer, as on a busy host
    # where the INVITE was sent again: the page goes on.
    phones["41"].start("device_answers_rings_late")
    answer = curl(server.http_port, request % WEB_PASS)
    check(answer.startswith("HTTP/1.1 200 "), "the page request: %r" % answer[:200])
    phones["41"].finish("member of the page asked for from the web")
    check(phones["41"].received("INVITE"), "the page asked for from the web was not played")
    check(os.path.exists(os.path.join(root, OWN_FILE)), "the paged recording was deleted")
    # The recording lasts five seconds, longer than a member has to answer:
    # the member who answered hears all of it, late 180 or not.
    check(server.caught_up(), "the log did not catch up with the page")
    cut = [m for _, m in server.messages() if m.startswith("Paging member timeout")]
    check(not cut, "an answered member was hung up during the page: %r" % cut)


def session_page(server, phones):
    """A logged-in user's page request pages only with the session's token
    in a POST: a link elsewhere, which the browser follows with the session
    cookie, pages nothing."""
    port = server.http_port
    _, status, head, _ = post_login(port, "40", WEB_PASS, host=DOMAIN)
    check(status == 302 and head.get("location") == "usr_index.htm", "40's web login: %s %s" % (status, head))
    cookie = session_cookie(head)
    _, _, page = request(port, "GET", "/token.htm", cookie=cookie)
    token = page.split("[", 1)[1].split("]", 1)[0]
    query = "/playpage.wav?dest=602&file=msg900.wav"
    status, _, _ = request(port, "GET", query, cookie=cookie)
    check(status == 401, "a page request by the session cookie alone: %s" % status)
    status, _, _ = request(port, "POST", query, "token=x", cookie)
    check(status == 401, "a page request with a wrong token: %s" % status)
    phones["41"].start("device_answers")
    status, _, _ = request(port, "POST", query, "token=" + token, cookie)
    check(status == 200, "the page request with the session's token: %s" % status)
    phones["41"].finish("member of the page asked for by the session")
    check(phones["41"].received("INVITE"), "the page asked for by the session was not played")


RECORD_SECONDS = 12
GROUP_602 = len(NAMES) + 3  # the users row of group 602


def recorded_page_stopped(root, sip_port, server, phones):
    """A recorded page of group 602 while it plays: listed on the group's
    page, and stopped from it."""
    from selenium.webdriver.common.by import By
    base = "http://127.0.0.1:%d/" % server.http_port
    with tempfile.TemporaryDirectory(prefix="tarvelo_paging_chromium_") as profile:
        driver = browser(profile)
        try:
            log_in(driver, base, "admin", admin_password(root), expect_page="dom_index.htm")
            loaded(driver)
            with answered_call(sip_port, "602", "the page to stop") as (caller, answer, _):
                time.sleep(RECORD_SECONDS)
                # The member is invited once the recording is written.
                phones["41"].start("device_answers")
                bye(caller, answer)
            deadline = time.time() + 20 * progress_scale()
            while time.time() < deadline and not phones["41"].received("ACK"):
                time.sleep(0.05)
            answered = time.time()
            check(phones["41"].received("ACK"), "the member of the page to stop did not answer")
            driver.get(base + "dom_ptt.htm?id=%d" % GROUP_602)
            loaded(driver)
            rows = driver.find_elements(By.CSS_SELECTOR, "#recorded_pages tbody tr")
            check(len(rows) == 1, "the playing page is listed: %r" % driver.page_source[:3000])
            cells = [c.text.strip() for c in rows[0].find_elements(By.TAG_NAME, "td")]
            minutes, _, seconds = cells[1].partition(":")
            length = int(minutes) * 60 + int(seconds) if minutes.isdigit() and seconds.isdigit() else 0
            check("40" in cells[0] and RECORD_SECONDS - 4 <= length <= RECORD_SECONDS + 1,
                  "the listed page names its caller and its length: %r" % cells)
            submit(driver, rows[0].find_element(By.CSS_SELECTOR, "a[href*='pagedel=']"), confirm=True)
            while time.time() < answered + length and not phones["41"].received("BYE"):
                time.sleep(0.05)
            check(phones["41"].received("BYE") and time.time() < answered + length - 1,
                  "the stopped page ended for the member before its end (%.1f s of %d)" %
                  (time.time() - answered, length))
            phones["41"].finish("member of the stopped page")
            check(server.logged(exact_line("Web interface requested to stop this paging")), "the stop is logged")

            def unlisted(d):
                d.get(base + "dom_ptt.htm?id=%d" % GROUP_602)
                loaded(d)
                return d.find_elements(By.ID, "recorded_pages") and \
                    not d.find_elements(By.CSS_SELECTOR, "#recorded_pages tbody tr")
            wait_until(driver, unlisted, "the stopped page is listed no more")
        finally:
            driver.quit()


def main(binary):
    def cases(root, sip_port, phones, server):
        live_page(root, sip_port, phones, server)
        refusals(sip_port)
        multicast_page(sip_port)
        recorded_page(sip_port, phones)
        web_page(root, server, phones)
        session_page(server, phones)
        recorded_page_stopped(root, sip_port, server, phones)

    run_with_phones(binary, write_accounts, ("41", "42"), cases, ALLOWED)
    print("paging: ok")


if __name__ == "__main__":
    main(sys.argv[1])
