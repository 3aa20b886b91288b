"""The form actions of the real binary over HTTP with session cookies: the
administrator's POST of an image button "dump" (dump.x, dump.y) with the
session's token writes dump/info.txt and answers the page; the same form
without a cookie, by GET, or from another site (Origin) runs nothing. A
script's POST to post.htm with the administrator's credentials runs its
action and gets the page, without a page the hint. A
domain administrator's POST of "addreg" adds the registration and the
page, rendered afresh, counts it; a contact that is no SIP address is not
taken. The check of a name typed with blanks answers the exact XML, which
ElementTree parses, and a user whose SIP password is weak under the
policy "medium" sees the weak mark. Every wait is bounded."""

import os
import re
import sys
import xml.etree.ElementTree as ElementTree
from urllib.parse import urlencode

from tarvelo_harness import check, running_server, temporary_root, write_table, write_web_file
from web_ajax_upload_test import log_in, request, wait_until_served
from web_login_test import admin_password

DOMAIN = "example.test"
WEB_PASS = {"200": "dom-Admin-Pass-7", "201": "user-Pass-Nine3"}
FORM = {"Content-Type": "application/x-www-form-urlencoded"}
WEAK = b'<img title="Weak" src="img/urgent.gif"> '
# The refusals the test asks for.
ALLOWED = [r"^Web form: refused a form from another site for admin$",
           r"^Add Registration: http://10\.0\.0\.9/x is no SIP contact$"]


def write_accounts(root):
    write_table(root, "domains", {1: {"name": DOMAIN}})
    write_table(root, "domain_alias", {1: {"domain": "1", "name": DOMAIN}})
    write_table(root, "users", {1: {"alias": "1", "type": "extensions", "domain": "1", "id": "1"},
                                2: {"alias": "2", "type": "extensions", "domain": "1", "id": "2"}})
    write_table(root, "user_alias", {1: {"user": "1", "domain": "1", "name": "200"},
                                     2: {"user": "2", "domain": "1", "name": "201"}})
    write_table(root, "extensions", {1: {"web_pass": WEB_PASS["200"], "admin": "true", "password": "x7#Kq9!mZ2$v"},
                                     2: {"web_pass": WEB_PASS["201"], "password": "1111"}})
    # Pages that show the session's token, as the forms will, and what the
    # actions change.
    write_web_file(root, "regs.htm", "<html><body>[{ssi var token}]<p id=\"count\">{ssi dom_reg_count}</p>"
                                     "</body></html>")
    write_web_file(root, "pw.htm", "<html><body>[{ssi var token}]<p>{ssi pw_strength password}</p></body></html>")


def token_of(page):
    return re.search(rb"\[([^\]]*)\]", page).group(1).decode()


def post(port, page, cookie, fields, headers=None):
    return request(port, "POST", page, urlencode(fields), cookie, dict(FORM, **(headers or {})))


def dump_checks(root, port, password):
    info = os.path.join(root, "dump", "info.txt")
    status, _, _, _ = post(port, "/regs.htm", None, {"dump.x": "3", "dump.y": "4"})
    check(not os.path.exists(info), "a form without a session runs nothing (%s)" % status)

    admin = log_in(port, "admin", password)
    _, _, _, page = request(port, "GET", "/regs.htm", cookie=admin)
    token = token_of(page)
    here = "http://127.0.0.1:%d" % port
    status, _, _, _ = request(port, "GET", "/regs.htm?dump.x=3&dump.y=4&token=" + token, cookie=admin)
    check(status == 200 and not os.path.exists(info), "a GET with the action's name runs nothing: %s" % status)
    status, _, _, _ = post(port, "/regs.htm", admin, {"dump.x": "3", "token": token}, {"Origin": "http://evil.test"})
    check(status == 200 and not os.path.exists(info), "a form from another site runs nothing: %s" % status)
    status, _, head, body = post(port, "/regs.htm", admin, {"dump.x": "3", "dump.y": "4", "token": token},
                                 {"Origin": here, "Referer": here + "/regs.htm"})
    check(status == 200 and head.get("content-type", "").startswith("text/html") and b'id="count"' in body,
          "the page answers the form: %s %s" % (status, head))
    check(os.path.exists(info) and os.path.getsize(info) > 0, "dump.x writes dump/info.txt")


def script_checks(root, port, password):
    """A script's one action with the administrator's credentials."""
    status, _, _, body = post(port, "/post.htm", None, {"user": "admin", "pass": password, "file": ""})
    check(status == 404 and b"provide credentals" in body, "a script without a page gets the hint: %s" % status)
    status, _, head, body = post(port, "/post.htm", None, {"user": "admin", "pass": password, "file": "regs.htm",
                                                           "quickdump": "1"})
    check(status == 200 and b'id="count"' in body and "set-cookie" not in head, "the script's page: %s" % status)
    check(any(n.startswith("quickinfo_") for n in os.listdir(os.path.join(root, "dump"))), "the quick dump ran")


def registration_checks(port):
    domain_admin = log_in(port, "200@" + DOMAIN, WEB_PASS["200"])
    _, _, _, page = request(port, "GET", "/regs.htm", cookie=domain_admin)
    token = token_of(page)
    check(b'<p id="count">0</p>' in page, "no registration yet: %r" % page)
    status, _, _, page = post(port, "/regs.htm", domain_admin, {"addreg": "Add", "id": "1", "contact": "http://10.0.0.9/x",
                                                                "token": token})
    check(status == 200 and b'<p id="count">0</p>' in page, "a contact that is no SIP address is not taken")
    status, _, _, page = post(port, "/regs.htm", domain_admin, {"addreg": "Add", "id": "1", "contact": "sip:200@192.0.2.7:5062",
                                                                "token": token})
    check(status == 200 and b'<p id="count">1</p>' in page, "the page counts the added registration: %r" % page)


def ajax_and_strength_checks(port):
    user = log_in(port, "201@" + DOMAIN, WEB_PASS["201"])
    status, reason, head, body = request(port, "GET", "/ajax.htm?action=verify_extension&extension=%20201%20",
                                         cookie=user)
    check(status == 200 and reason == "Ok" and head.get("content-type") == "text/xml", "verify: %s %s" % (status, head))
    check(body == b'<?xml version="1.0"?>\r\n<params><code>200</code><explanation>Already Exists</explanation>'
                  b'</params>\r\n', "the exact answer: %r" % body)
    root = ElementTree.fromstring(body)
    check(root.tag == "params" and root.findtext("code") == "200", "ElementTree parses it")
    _, _, _, page = request(port, "GET", "/pw.htm", cookie=user)
    check(WEAK in page, "the weak SIP password is marked: %r" % page)
    status, _, _, page = request(port, "GET", "/pw.htm", cookie=log_in(port, "200@" + DOMAIN, WEB_PASS["200"]))
    check(status == 200 and WEAK not in page, "a strong one is not: %r" % page)


def main(binary):
    with temporary_root() as root:
        write_accounts(root)
        with running_server(binary, {"password_policy": "medium"}, root=root, allowed=ALLOWED) as server:
            wait_until_served(server.http_port)
            dump_checks(root, server.http_port, admin_password(root))
            script_checks(root, server.http_port, admin_password(root))
            registration_checks(server.http_port)
            ajax_and_strength_checks(server.http_port)
    print("web form actions: ok")


if __name__ == "__main__":
    main(sys.argv[1])
