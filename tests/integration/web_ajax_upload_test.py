"""The AJAX entry and multipart uploads of the real binary, with python's
http.client and curl: a logged-in user's check of a name is answered
200 Ok as text/xml that ElementTree parses; an unknown action gets an XML
error answer; a state change by GET and a request without a login are
refused; a multipart upload whose file begins and ends with blanks and
tabs is taken, one without its closing delimiter is answered 400, and one
without the session's token 403. The bar images of performance/ are BMPs
whose header python reads, and an overlong text gets none. Every wait is
bounded."""

import http.client
import struct
import re
import subprocess
import sys
import time
import xml.etree.ElementTree as ElementTree
from urllib.parse import urlencode

from tarvelo_harness import check, fail, running_server, temporary_root, write_table, write_web_file

DOMAIN = "example.test"
PASSWORD = "user-Pass-41"
WAIT = 40
# The file of the upload: blanks and tabs at both ends, CR LF inside.
FILE = b" \t\x00RIFF\r\n\tdata \r\n \t"


def write_accounts(root):
    write_table(root, "domains", {1: {"name": DOMAIN}})
    write_table(root, "domain_alias", {1: {"domain": "1", "name": DOMAIN}})
    write_table(root, "users", {1: {"alias": "1", "type": "extensions", "domain": "1", "id": "1"}})
    write_table(root, "user_alias", {1: {"user": "1", "domain": "1", "name": "41"}})
    write_table(root, "extensions", {1: {"web_pass": PASSWORD}})
    # A page that shows the session's token, as the upload forms will.
    write_web_file(root, "token.htm", "<html><body>[{ssi var token}]</body></html>")


def request(port, method, path, body=None, cookie=None, headers=None):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=WAIT)
    try:
        sent = dict(headers or {})
        if cookie:
            sent["Cookie"] = "session=" + cookie
        connection.request(method, path, body=body, headers=sent)
        answer = connection.getresponse()
        return answer.status, answer.reason, {k.lower(): v for k, v in answer.getheaders()}, answer.read()
    finally:
        connection.close()


def wait_until_served(port):
    deadline = time.time() + WAIT
    while time.time() < deadline:
        try:
            request(port, "GET", "/robots.txt")
            return
        except OSError:
            time.sleep(0.1)
    fail("the web port %d never answered" % port)


def log_in(port, account="41@" + DOMAIN, password=PASSWORD, kind="auto"):
    """The session cookie after a login through the form."""
    _, _, head, _ = request(port, "GET", "/")
    cookie = re.match(r'session=("?)([0-9a-z]{20})', head.get("set-cookie", "")).group(2)
    form = urlencode(dict(login="true", login_account=account, login_password=password, login_type=kind))
    status, _, head, _ = request(port, "POST", "/login.htm", form, cookie,
                                 {"Content-Type": "application/x-www-form-urlencoded"})
    check(status == 302, "%s logs in (%s): %s" % (account, kind, status))
    match = re.match(r'session=("?)([0-9a-z]{20})', head.get("set-cookie", ""))
    return match.group(2) if match else cookie


def ajax_checks(port, cookie):
    status, reason, head, body = request(port, "GET", "/ajax.htm?action=verify_extension&extension=41", cookie=cookie)
    check(status == 200 and reason == "Ok" and head.get("content-type") == "text/xml",
          "a check of a name: %s %s %s" % (status, reason, head))
    root = ElementTree.fromstring(body)
    check(root.tag == "params" and root.findtext("code") == "200" and root.findtext("explanation") == "Already Exists",
          "the answer parses: %r" % body)
    # The same through curl, as a page's script would ask.
    p = subprocess.run(["curl", "-s", "-m", str(WAIT), "-b", "session=" + cookie,
                        "http://127.0.0.1:%d/ajax.htm?action=verify_agents&accounts=41+nobody" % port],
                       capture_output=True, timeout=WAIT + 10)
    root = ElementTree.fromstring(p.stdout)
    check(root.findtext("code") == "404" and root.findtext("extension") == "nobody", "curl: %r" % p.stdout)

    status, reason, head, body = request(port, "GET", "/ajax.htm?action=no_such_action", cookie=cookie)
    check(status == 400 and head.get("content-type") == "text/xml", "an unknown action: %s %s" % (status, reason))
    check(ElementTree.fromstring(body).findtext("explanation") == "Unknown action", "its reason: %r" % body)

    status, _, _, body = request(port, "GET", "/ajax.htm?action=pacdnd", cookie=cookie)
    check(status == 403, "a state change by GET is refused: %s %r" % (status, body))
    status, _, head, _ = request(port, "GET", "/ajax.htm?action=verify_extension&extension=41")
    check(status == 302 and head.get("location") == "login.htm", "without a login: %s" % status)


def multipart(boundary, parts, closed=True):
    body = b""
    for name, filename, content in parts:
        disposition = 'form-data; name="%s"' % name + ('; filename="%s"' % filename if filename else "")
        body += b"--" + boundary + b"\r\nContent-Disposition: " + disposition.encode() + b"\r\n"
        if filename:
            body += b"Content-Type: application/octet-stream\r\n"
        body += b"\r\n" + content + b"\r\n"
    if closed:
        body += b"--" + boundary + b"--\r\n"
    return body


def upload_checks(port, cookie):
    _, _, _, page = request(port, "GET", "/token.htm", cookie=cookie)
    token = re.search(rb"\[([^\]]*)\]", page).group(1).decode()
    check(len(token) > 0, "the page shows the session's token: %r" % page)
    boundary = b"----b0undary7"
    headers = {"Content-Type": "multipart/form-data; boundary=" + boundary.decode(), "X-Tarvelo-Token": token}
    whole = multipart(boundary, [("note", None, b"  hello\t"), ("upload", "a.wav", FILE)])
    status, _, _, body = request(port, "POST", "/token.htm", whole, cookie, headers)
    check(status == 200 and token.encode() in body, "a whole upload is taken and the page served: %s" % status)
    cut = multipart(boundary, [("upload", "a.wav", FILE)], closed=False)
    status, _, _, body = request(port, "POST", "/token.htm", cut, cookie, headers)
    check(status == 400, "an upload without its closing delimiter gets an error: %s %r" % (status, body[:200]))
    status, _, _, _ = request(port, "POST", "/token.htm", whole, cookie, dict(headers, **{"X-Tarvelo-Token": "x"}))
    check(status == 403, "an upload without the session's token is refused: %s" % status)


def bar_image_checks(port):
    for path, width, height in (("aeb.bmp", 3, 4), (".ab.bmp", 2, 1), ("b1.x", 2, 208)):
        status, _, head, body = request(port, "GET", "/performance/" + path)
        check(status == 200 and head.get("content-type") == "image/bmp", "performance/%s: %s" % (path, status))
        magic, size = struct.unpack_from("<2sI", body, 0)
        w, h, planes, bits = struct.unpack_from("<iiHH", body, 18)
        check(magic == b"BM" and size == len(body) and (w, h, planes, bits) == (width, height, 1, 4),
              "performance/%s is a BMP: %r" % (path, (magic, size, len(body), w, h, planes, bits)))
    status, _, head, _ = request(port, "GET", "/performance/" + "z" * 2000 + ".bmp")
    check(head.get("content-type") != "image/bmp", "an overlong text draws nothing: %s" % status)


def main(binary):
    with temporary_root() as root:
        write_accounts(root)
        with running_server(binary, root=root, allowed=[r"^multipart/form-data: Could not find end"]) as server:
            wait_until_served(server.http_port)
            cookie = log_in(server.http_port)
            ajax_checks(server.http_port, cookie)
            upload_checks(server.http_port, cookie)
            bar_image_checks(server.http_port)
    print("web ajax and uploads: ok")


if __name__ == "__main__":
    main(sys.argv[1])
