"""The web file store of the real binary: a customised copy in the
webpages table beats the file in the web folder, which beats the file
built into the program; a byte-order mark is never served; names that
climb out of the web folder, begin with "/" or "." never reach the disk;
a page template in a sub-folder is not handed raw to a stranger, while a
page of the web folder is filled as a template for a session; and the
dictionary's languages reach the settings file. The administrator's
session comes from a trusted address (127.0.0.1). Every wait is bounded."""

import contextlib
import http.client
import os
import socket
import struct
import sys
import time

from tarvelo_harness import check, fail, running_server, temporary_root

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILT_IN_STYLE = open(os.path.join(SOURCE, "webfiles", "files", "style.css"), "rb").read()
BOM = b"\xef\xbb\xbf"


def request(port, path, cookie=None, method="GET"):
    """Status, headers (lower-case names) and body of one request."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        headers = {"Cookie": "session=" + cookie} if cookie else {}
        connection.request(method, path, headers=headers)
        answer = connection.getresponse()
        return answer.status, {k.lower(): v for k, v in answer.getheaders()}, answer.read()
    finally:
        connection.close()


def raw_request(port, target, cookie):
    """The status line and body of a request whose target is sent exactly
    as given (http.client and curl would clean up "..")."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: session=%s\r\nConnection: close\r\n\r\n" %
                   (target, cookie)).encode())
        data = b""
        deadline = time.time() + 10
        while time.time() < deadline:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    return head.split(b"\r\n")[0].decode(), body


def wait_served(port):
    deadline = time.time() + 20
    while time.time() < deadline:
        try:
            return request(port, "/robots.txt")
        except OSError:
            time.sleep(0.1)
    fail("the web port %d never answered" % port)


def administrator_cookie(port):
    status, headers, _ = request(port, "/")
    cookie = headers.get("set-cookie", "")
    check(status == 302 and cookie.startswith("session="), "trusted login: %d %r" % (status, headers))
    return cookie[len("session="):].split(";")[0]


def webpages_row(name, content, stamp):
    """One row file of the webpages table as the table store writes it."""
    def record(key, value):
        return struct.pack(">H", len(key)) + key.encode() + struct.pack(">I", len(value)) + value
    return b"TLVB" + record("name", name.encode()) + record("content", content) + record("timestamp", stamp.encode())


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


@contextlib.contextmanager
def served(binary, root):
    """The server on the root, trusting loopback, once its web port answers."""
    with running_server(binary, {"pw_trusted": "127.0.0.1"}, root=root, log="6") as server:
        wait_served(server.http_port)
        yield server


def main(binary):
    with temporary_root() as root:
        html = os.path.join(root, "html")
        with served(binary, root) as server:
            port = server.http_port
            cookie = administrator_cookie(port)

            # The built-in file, cached as a static file.
            status, headers, body = request(port, "/style.css", cookie)
            check(status == 200 and body == BUILT_IN_STYLE, "built-in style.css: %d %r" % (status, body[:80]))
            check(headers.get("cache-control") == "public" and headers.get("last-modified"),
                  "static file headers %r" % headers)

            # The web folder's copy wins, read anew for each request.
            write(os.path.join(html, "style.css"), b"body { color: red }\n")
            status, _, body = request(port, "/style.css", cookie)
            check(status == 200 and body == b"body { color: red }\n", "disk style.css: %d %r" % (status, body))

            # A byte-order mark is stripped, here from a sub-folder file that
            # strangers may fetch.
            write(os.path.join(html, "css", "bom.css"), BOM + b"p { margin: 0 }\n")
            status, _, body = request(port, "/css/bom.css")
            check(status == 200 and body == b"p { margin: 0 }\n", "bom.css without its mark: %d %r" % (status, body))

            # Names that would leave the web folder or hide in it never reach the disk.
            write(os.path.join(root, "secret.css"), b"SECRET")
            write(os.path.join(html, ".hidden.css"), b"HIDDEN")
            write(os.path.join(html, "c:x.css"), b"SECRET")
            for target in ["/../secret.css", "/css/../../secret.css", "//secret.css", "/.hidden.css", "/c:x.css"]:
                line, body = raw_request(port, target, cookie)
                check(b"SECRET" not in body and b"HIDDEN" not in body and " 200 " not in line,
                      "%s: %s %r" % (target, line, body[:80]))

            # A page of the web folder is filled for the session: a translation,
            # a request argument escaped, a comment around a command dropped, and
            # blocks on the session's level and on a variable.
            write(os.path.join(html, "fill.htm"),
                  b"<p>{lng wakeup}</p><p>{ssi arg q}</p><!-- {ssi set seen 1} -->"
                  b"{ssi start_enabled root}admin{ssi end_enabled root}{ssi if seen 1}[seen]{ssi fi seen 1}")
            status, headers, body = request(port, "/fill.htm?q=%3Cscript%3E", cookie)
            check(status == 200 and body == b"<p>Wake-up call</p><p>&#60;script&#62;</p>admin[seen]",
                  "filled template: %d %r" % (status, body))
            check(headers.get("content-type") == "text/html", "filled template type %r" % headers)

            # A page template of a sub-folder is not served raw to a stranger.
            write(os.path.join(html, "sub", "page.htm"), b"<p>{ssi secret}</p>")
            status, _, body = request(port, "/sub/page.htm")
            check(status == 302 and b"{ssi" not in body, "sub-folder page for a stranger: %d %r" % (status, body))

        settings = open(os.path.join(root, "pbx.xml"), encoding="utf-8", errors="replace").read()
        check("<languages_web>en de</languages_web>" in settings, "languages_web in pbx.xml")

        # A customised copy in the table beats the web folder's file.
        write(os.path.join(root, "webpages", "1.xml"),
              webpages_row("style.css", b"body { color: blue }\n", "Dec, 17 2026 10:00:00 GMT"))
        write(os.path.join(root, "webpages", "index.txt"), b"2")
        with served(binary, root) as server:
            port = server.http_port
            cookie = administrator_cookie(port)
            status, headers, body = request(port, "/style.css", cookie)
            check(status == 200 and body == b"body { color: blue }\n", "customised style.css: %d %r" % (status, body))
            check(headers.get("last-modified") == "Dec, 17 2026 10:00:00 GMT",
                  "the copy's time stamp as Last-Modified: %r" % headers.get("last-modified"))
    print("web files: OK")


if __name__ == "__main__":
    main(sys.argv[1])
