"""The web server's request handling on the real binary, by curl and plain
sockets.

One server keeps the default pw_trusted (which names no address), so that
loopback clients are strangers there: the root path gets the login
redirect with its cookie (over HTTPS with Secure as well), x.cgi the loop
error, a SOAP body (loopback is trusted for SOAP) its answer, HTTP/1.0
and "Connection: close" end the connection after the answer, pipelined
requests are answered in order, a request over the size limit ends the
connection without an answer, Basic credentials that fail get 401 five
seconds late, and an idle connection ends after 30 s (run beside the
rest). A second server trusts 127.0.0.1: its administrator session gets a
page with the no-cache headers, a real Date and the security headers; a
PUT gets 405; a style sheet of a sub-folder is public to anyone; page
and style sheet come the same way over HTTPS, and on one keep-alive
connection that gives its thread up while idle and is answered on the same
session after (its session lasts the default hour, however long the wait
for the thread takes on a busy host); ten failed requests from 127.0.0.2
block it while 127.0.0.1 is never counted. A third server, trusting
127.0.0.1 with a session_timeout of 3 s, shows the session cookie stop
working once session_timeout has passed (run beside the rest)."""

import concurrent.futures
import email.utils
import re
import socket
import ssl
import subprocess
import sys
import time

from tarvelo_harness import check, progress_scale, running_server, temporary_root, write_web_file

SESSION_TIMEOUT = 3
PAGE = "<html><body>hello page</body></html>"
STYLE = "body { color: black; }"


def connect(port, source="127.0.0.1", timeout=10):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind((source, 0))
    s.settimeout(timeout)
    s.connect(("127.0.0.1", port))
    return s


class Reader:
    """The answers of one connection, one at a time, each with its
    Content-Length body."""

    def __init__(self, s):
        self.s = s
        self.data = b""

    def _more(self):
        try:
            chunk = self.s.recv(65536)
        except (ConnectionResetError, socket.timeout):
            chunk = b""
        self.data += chunk
        return bool(chunk)

    def answer(self):
        """(head, body) of the next answer; None when the server closed first."""
        while b"\r\n\r\n" not in self.data:
            if not self._more():
                return None
        head, _, rest = self.data.partition(b"\r\n\r\n")
        m = re.search(rb"(?im)^Content-Length: *(\d+)", head)
        length = int(m.group(1)) if m else 0
        while len(rest) < length:
            if not self._more():
                return None
            rest = self.data.partition(b"\r\n\r\n")[2]
        self.data = rest[length:]
        return head.decode("latin-1"), rest[:length]

    def closed(self):
        """True when the server closes without sending anything more."""
        return not self._more() and not self.data


def exchange(port, request, source="127.0.0.1"):
    s = connect(port, source)
    try:
        s.sendall(request.encode())
        return Reader(s).answer()
    finally:
        s.close()


def header(head, name):
    m = re.search(r"(?im)^%s: *(.*?)\r?$" % re.escape(name), head)
    return m.group(1) if m else None


def status_of(answer):
    return answer[0].split("\r\n")[0] if answer else None


def wait_until_served(port):
    deadline = time.time() + 20 * progress_scale()
    while time.time() < deadline:
        try:
            if exchange(port, "GET /x.cgi HTTP/1.1\r\n\r\n"):
                return
        except OSError:
            pass
        time.sleep(0.2)
    check(False, "the web port %d answers" % port)


def check_security_headers(head, what):
    check(header(head, "X-Content-Type-Options") == "nosniff", "%s: nosniff in %r" % (what, head))
    policy = header(head, "Content-Security-Policy") or ""
    check("frame-ancestors" in policy, "%s: a frame-ancestors policy in %r" % (what, head))


def check_idle(port):
    """Run beside the other checks: nothing sent, the server ends the
    connection after its 30 s idle wait."""
    s = connect(port, timeout=60)
    start = time.time()
    try:
        closed = Reader(s).closed()
    finally:
        s.close()
    took = time.time() - start
    check(closed and 28 <= took <= 40, "an idle connection ends after 30 s: closed %s after %.1f s" % (closed, took))


def check_loop(port):
    answer = exchange(port, "GET /x.cgi?a=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
    check(status_of(answer) == "HTTP/1.1 500 Loop Detected", "x.cgi: %r" % (answer,))
    check(b"Request would create a loop" in answer[1], "the loop page: %r" % answer[1])
    check_security_headers(answer[0], "the error page")


def check_soap(port):
    body = ('<?xml version="1.0"?><soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/"><soap:Body>'
            '<DBIndex><Table>users</Table></DBIndex></soap:Body></soap:Envelope>')
    answer = exchange(port, "POST /soap HTTP/1.1\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: %d"
                            "\r\n\r\n%s" % (len(body), body))
    check(status_of(answer) == "HTTP/1.1 200 Ok" and b"<sns:DBIndexResponse><Index>" in answer[1],
          "a SOAP body from a trusted address: %r" % (answer,))
    check(header(answer[0], "Content-Type") == "application/xml", "a SOAP answer: %r" % answer[0])


def check_closing(port):
    for request, version in (("GET /x.cgi HTTP/1.0\r\n\r\n", "HTTP/1.0"),
                             ("GET /x.cgi HTTP/1.1\r\nConnection: close\r\n\r\n", "HTTP/1.1")):
        s = connect(port)
        try:
            s.sendall(request.encode())
            reader = Reader(s)
            answer = reader.answer()
            check(status_of(answer) == version + " 500 Loop Detected", "%r: %r" % (request, answer))
            check(reader.closed(), "%r: the connection ends after the answer" % request)
        finally:
            s.close()


def check_pipelining(port):
    s = connect(port)
    try:
        s.sendall(b"GET /x.cgi?first HTTP/1.1\r\n\r\nGET /robots.txt HTTP/1.1\r\n\r\n"
                  b"GET /x.cgi?third HTTP/1.1\r\n\r\n")
        reader = Reader(s)
        answers = [reader.answer() for _ in range(3)]
        check([status_of(a) for a in answers] == ["HTTP/1.1 500 Loop Detected", "HTTP/1.1 200 Ok",
                                                  "HTTP/1.1 500 Loop Detected"],
              "pipelined answers in order: %r" % answers)
        check(b"User-agent" in answers[1][1], "the second answer is the robots file: %r" % answers[1][1])
        s.sendall(b"GET /x.cgi HTTP/1.1\r\n\r\n")
        check(status_of(reader.answer()) == "HTTP/1.1 500 Loop Detected", "the connection stays open")
    finally:
        s.close()


def check_size_limit(port):
    s = connect(port)
    try:
        head = b"GET / HTTP/1.1\r\nX-Filler: "
        try:
            s.sendall(head + b"a" * (1048577 - len(head)))
        except OSError:
            pass
        reader = Reader(s)
        check(reader.closed(), "a request over 1 MiB ends the connection without an answer: %r" % reader.data[:80])
    finally:
        s.close()


def check_login_redirect(port):
    answer = exchange(port, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
    check(answer and answer[0].startswith("HTTP/1.1 302 "), "the root path without a cookie: %r" % (answer,))
    head = answer[0]
    check(header(head, "Location") == "login.htm", "to the login page: %r" % head)
    cookie = header(head, "Set-Cookie") or ""
    check(re.match(r"^session=[0-9a-z]{20}; Path=/; HttpOnly; SameSite=Lax$", cookie), "the cookie: %r" % cookie)


def check_https_redirect(port):
    p = subprocess.run(["curl", "-k", "-s", "-i", "-m", "10", "https://127.0.0.1:%d/" % port], capture_output=True,
                       timeout=30)
    head = p.stdout.decode(errors="replace").partition("\r\n\r\n")[0]
    check(p.returncode == 0 and head.startswith("HTTP/1.1 302 "), "over HTTPS: %r %r" % (head, p.stderr))
    cookie = header(head, "Set-Cookie") or ""
    check(re.match(r"^session=[0-9a-z]{20}; Path=/; HttpOnly; SameSite=Lax; Secure$", cookie),
          "the cookie over HTTPS: %r" % cookie)


def check_basic_refused(port):
    start = time.time()
    answer = exchange(port, "GET /x.htm?auth=basic HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                            "Authorization: Basic d3Jvbmc6d3Jvbmc=\r\n\r\n")
    took = time.time() - start
    check(status_of(answer) == "HTTP/1.1 401 Unauthorized" if answer else False, "wrong Basic credentials: %r" % (answer,))
    head, body = answer
    check((header(head, "Www-Authenticate") or "").startswith("Basic"), "the challenge: %r" % head)
    check(header(head, "Content-Length") == "22" and body == b"Unauthorized request\r\n", "the 401 body: %r" % body)
    check(took >= 4.5, "the failure costs 5 s: %.1f s" % took)


def trusted_cookie(port):
    answer = exchange(port, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
    check(answer and answer[0].startswith("HTTP/1.1 302 "), "the trusted address: %r" % (answer,))
    check(header(answer[0], "Location") == "reg_index.htm", "to the system's index page: %r" % answer[0])
    m = re.match(r"^session=([0-9a-z]{20});", header(answer[0], "Set-Cookie") or "")
    check(m, "an administrator session cookie: %r" % answer[0])
    return m.group(1)


def check_server_and_date(head, what):
    check((header(head, "Server") or "").startswith("PBX/"), "%s: the server line in %r" % (what, head))
    date = email.utils.parsedate_to_datetime(header(head, "Date"))
    check(abs(date.timestamp() - time.time()) < 5, "%s: the Date is now: %r" % (what, header(head, "Date")))
    check_security_headers(head, what)


def check_trusted_page(port):
    cookie = trusted_cookie(port)
    answer = exchange(port, "PUT /page.htm HTTP/1.1\r\nCookie: session=%s\r\nContent-Length: 0\r\n\r\n" % cookie)
    check(status_of(answer) == "HTTP/1.1 405 Method Not Allowed" and header(answer[0], "Allow") == "GET, POST",
          "a PUT: %r" % (answer,))
    check_server_and_date(answer[0], "the 405 answer")
    answer = exchange(port, "GET /page.htm HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: session=%s\r\n\r\n" % cookie)
    check(status_of(answer) == "HTTP/1.1 200 Ok" and answer[1] == PAGE.encode(), "the page: %r" % (answer,))
    head = answer[0]
    controls = re.findall(r"(?im)^Cache-Control: *(.*?)\r?$", head)
    check("no-cache" in controls and "no-store" in controls, "a page is not cached: %r" % head)
    check_server_and_date(head, "the page")


def check_static_file(port):
    answer = exchange(port, "GET /css/skin.css HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", source="127.0.0.3")
    check(status_of(answer) == "HTTP/1.1 200 Ok" and answer[1] == STYLE.encode(), "a sub-folder's style sheet: %r"
          % (answer,))
    head = answer[0]
    check(header(head, "Cache-Control") == "public" and header(head, "Last-Modified"), "cached publicly: %r" % head)
    check(header(head, "Content-Type") == "text/css", "as a style sheet: %r" % head)


def curl_https(port, path, cookie=None):
    """(head, body) of one GET over HTTPS with curl."""
    command = ["curl", "-k", "-s", "-i", "-m", "10", "https://127.0.0.1:%d/%s" % (port, path)]
    if cookie:
        command += ["-H", "Cookie: session=" + cookie]
    p = subprocess.run(command, capture_output=True, timeout=30)
    check(p.returncode == 0, "curl over HTTPS for /%s: %r" % (path, p.stderr))
    head, _, body = p.stdout.partition(b"\r\n\r\n")
    return head.decode("latin-1"), body


def check_https_pages(port, pid):
    head, _ = curl_https(port, "")
    m = re.match(r"^session=([0-9a-z]{20}); Path=/; HttpOnly; SameSite=Lax; Secure$", header(head, "Set-Cookie") or "")
    check(head.startswith("HTTP/1.1 302 ") and m, "the trusted address over HTTPS: %r" % head)
    head, body = curl_https(port, "page.htm", m.group(1))
    controls = re.findall(r"(?im)^Cache-Control: *(.*?)\r?$", head)
    check(head.startswith("HTTP/1.1 200 ") and body == PAGE.encode() and "no-store" in controls,
          "the page over HTTPS: %r %r" % (head, body[:80]))
    check_server_and_date(head, "the page over HTTPS")
    head, body = curl_https(port, "css/skin.css")
    check(head.startswith("HTTP/1.1 200 ") and body == STYLE.encode() and header(head, "Cache-Control") == "public",
          "the style sheet over HTTPS: %r %r" % (head, body[:80]))
    check_https_keep_alive(port, m.group(1), pid)


def connection_threads(pid):
    p = subprocess.run(["ps", "-L", "-o", "comm=", "-p", str(pid)], capture_output=True, timeout=10)
    return [line.strip() for line in p.stdout.decode().splitlines()].count("http-connection")


def check_https_keep_alive(port, cookie, pid):
    """Page and style sheet on one HTTPS connection; once it has been idle
    for a second it holds no thread, and its next requests are answered on
    the same session."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    s = context.wrap_socket(connect(port), server_hostname="pbx.example")
    try:
        reader = Reader(s)
        for idle_round in range(3):
            if idle_round:
                # Well within the 30 s after which the server ends an idle connection.
                deadline = time.time() + min(20, 10 * progress_scale())
                while connection_threads(pid) and time.time() < deadline:
                    time.sleep(0.2)
                check(connection_threads(pid) == 0, "the idle HTTPS connection has given its thread up")
            for path, content in (("page.htm", PAGE), ("css/skin.css", STYLE), ("css/skin.css", STYLE)):
                s.sendall(("GET /%s HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: session=%s\r\n\r\n"
                           % (path, cookie)).encode())
                answer = reader.answer()
                check(status_of(answer) == "HTTP/1.1 200 Ok" and answer[1] == content.encode(),
                      "/%s on a keep-alive HTTPS connection (round %d): %r" % (path, idle_round, answer))
    finally:
        s.close()


def check_session_timeout(port):
    cookie = trusted_cookie(port)
    request = "GET /page.htm HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: session=%s\r\n\r\n" % cookie
    answer = exchange(port, request, source="127.0.0.4")
    check(status_of(answer) == "HTTP/1.1 200 Ok", "the cookie works from another address: %r" % (answer,))
    time.sleep(SESSION_TIMEOUT + 1.5)
    answer = exchange(port, request, source="127.0.0.4")
    check(answer and answer[0].startswith("HTTP/1.1 302 ") and header(answer[0], "Location") == "login.htm",
          "after session_timeout the cookie gets the login redirect: %r" % (answer,))


def failed_requests(port, source, count):
    s = connect(port, source)
    try:
        reader = Reader(s)
        for i in range(count):
            s.sendall(b"GET /x.cgi HTTP/1.1\r\n\r\n")
            check(status_of(reader.answer()) == "HTTP/1.1 500 Loop Detected", "request %d from %s" % (i, source))
    finally:
        s.close()


def check_blacklist(port):
    failed_requests(port, "127.0.0.1", 12)
    failed_requests(port, "127.0.0.2", 10)
    s = connect(port, "127.0.0.2")
    try:
        try:
            s.sendall(b"GET /x.cgi HTTP/1.1\r\n\r\n")
        except OSError:
            pass
        reader = Reader(s)
        check(reader.closed(), "127.0.0.2 is blocked after 10 failures: %r" % reader.data[:80])
    finally:
        s.close()
    failed_requests(port, "127.0.0.1", 2)


def main(binary):
    with temporary_root() as plain_root, temporary_root() as trusted_root, temporary_root() as short_root, \
            concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
        write_web_file(short_root, "page.htm", PAGE)
        write_web_file(trusted_root, "page.htm", PAGE)
        write_web_file(trusted_root, "css/skin.css", STYLE)
        trusted_settings = {"pw_trusted": "127.0.0.1", "blacklist_attempts": "10", "blacklist_period": "60000"}
        with running_server(binary, root=plain_root,
                            allowed=[r"^Received too long packet from 127\.0\.0\.1$"]) as plain, \
                running_server(binary, trusted_settings, root=trusted_root) as trusted, \
                running_server(binary, {"pw_trusted": "127.0.0.1", "session_timeout": str(SESSION_TIMEOUT)},
                               root=short_root) as short:
            wait_until_served(plain.http_port)
            wait_until_served(trusted.http_port)
            wait_until_served(short.http_port)
            idle = pool.submit(check_idle, plain.http_port)
            timeout = pool.submit(check_session_timeout, short.http_port)
            check_loop(plain.http_port)
            check_soap(plain.http_port)
            check_closing(plain.http_port)
            check_pipelining(plain.http_port)
            check_size_limit(plain.http_port)
            check_login_redirect(plain.http_port)
            check_https_redirect(plain.https_port)
            check_basic_refused(plain.http_port)
            check_trusted_page(trusted.http_port)
            check_static_file(trusted.http_port)
            check_https_pages(trusted.https_port, trusted.process.pid)
            check_blacklist(trusted.http_port)
            timeout.result(timeout=60)
            idle.result(timeout=60)
    print("web server: ok")


if __name__ == "__main__":
    main(sys.argv[1])
