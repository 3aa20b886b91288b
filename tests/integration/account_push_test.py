"""A pushed page is woken by a change of its account, on the real binary:
extensions 41 and 42 log in and each keeps a page with {ssi wait 30}
open with `curl -N`. When 41 saves its own settings with the update hint
(a change of the account that is announced), 41's page gets its next
part within a few seconds instead of after 30, while 42's page, which
watches another account, still waits. Every wait is bounded."""

import re
import sys
import time
from urllib.parse import urlencode

from tarvelo_harness import check, progress_scale, running_server, write_table, write_web_file
from web_login_test import post_login, request, session_cookie
from web_stream_test import stream, wait_until_served

DOMAIN = "demo.test"
WEB_PASS = {"41": "user-Pass-41x", "42": "user-Pass-42x"}
WAIT_SECONDS = 30
PAGE = "<p>{ssi var id}</p>{ssi wait %d}after" % WAIT_SECONDS


def write_accounts(root):
    write_table(root, "domains", {1: {"name": DOMAIN, "camp_enabled": "false"}})
    write_table(root, "domain_alias", {1: {"domain": 1, "name": DOMAIN}})
    write_table(root, "users", {1: {"alias": 1, "domain": 1, "type": "extensions", "id": 1},
                                2: {"alias": 2, "domain": 1, "type": "extensions", "id": 2}})
    write_table(root, "user_alias", {1: {"user": 1, "domain": 1, "name": "41"},
                                     2: {"user": 2, "domain": 1, "name": "42"}})
    write_table(root, "extensions", {1: {"password": "secret41", "web_pass": WEB_PASS["41"], "first_name": "Ann"},
                                     2: {"password": "secret42", "web_pass": WEB_PASS["42"], "first_name": "Bob"}})


def logged_in(port, name):
    _, status, head, _ = post_login(port, "%s@%s" % (name, DOMAIN), WEB_PASS[name])
    cookie = session_cookie(head)
    check(status in (200, 302) and cookie, "%s logs in: %s %r" % (name, status, head))
    return cookie


def wait_for_parts(s, count, seconds):
    deadline = time.time() + seconds
    while time.time() < deadline and s.parts() < count:
        time.sleep(0.05)
    return s.parts() >= count


def main(binary):
    if not __import__("shutil").which("curl"):
        print("account push: skipped, curl not installed")
        return
    scale = progress_scale()

    def prepare(root):
        write_accounts(root)
        write_web_file(root, "stream.htm", PAGE)

    with running_server(binary, prepare=prepare) as server:
        streams = []
        try:
            wait_until_served(server.http_port)
            port = server.http_port
            cookies = {name: logged_in(port, name) for name in ("41", "42")}
            streams = [stream(port, cookies["41"]), stream(port, cookies["42"])]
            for s in streams:
                check(wait_for_parts(s, 1, 10 * scale), "the first part arrives: %r" % s.text)
            mine, other = streams
            check("<p>1</p>" in mine.text and "<p>2</p>" in other.text, "each page is its account's: %r %r" %
                  (mine.text, other.text))
            # A connection sends its part before it watches the account, and
            # nothing outside shows when it does: a change in between would
            # wake no one.
            time.sleep(1)
            status, _, page = request(port, "GET", "/usr_settings.htm", cookie=cookies["41"])
            token = re.search(r'<meta name="tarvelo-token" content="([^"]*)"', page)
            check(status == 200 and token, "41's settings page and its token: %s" % status)
            changed = time.time()
            status, _, _ = request(port, "POST", "/usr_settings.htm", urlencode({
                "token": token.group(1), "editaccount": "1", "update_hint": "true", "first_name": "Anna"}),
                cookies["41"])
            check(status in (200, 302), "41 saves its settings: %s" % status)
            bound = min(5 * scale, WAIT_SECONDS / 2)
            check(wait_for_parts(mine, 2, bound), "41's page is pushed again within %.0f s of the change: %r" %
                  (bound, mine.text))
            woken = mine.part_times[1] - changed
            check(woken < bound, "41's page woke %.1f s after the change" % woken)
            check(other.parts() == 1 and time.time() - other.part_times[0] < WAIT_SECONDS,
                  "42's page still waits: %d parts" % other.parts())
            for s in streams:
                s.stop()
        finally:
            for s in streams:
                if s.process.poll() is None:
                    s.process.kill()
    print("account push: ok")


if __name__ == "__main__":
    main(sys.argv[1])
