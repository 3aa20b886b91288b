"""CSTA on the web port of the real binary, with a python socket client:
a framed request gets its answer with the invoke id echoed, a frame split
over two writes and two frames in one write are both read, curl on the
same port still gets HTTP; StartApplicationSession with the web password
gives a 20-character session id and the duration, a wrong password
serverResourcesBusy, a request before a session invalidSessionID, and a
stopped session invalidSessionID again. Every wait is bounded."""

import re
import socket
import struct
import subprocess
import sys
import time

from tarvelo_harness import check, check_log, loopback_ports_settings, progress_scale, start_server, \
    temporary_root, wait_for_tcp_port, write_table

DOMAIN = "example.test"
WEB_PASS = "cti-Pass-40"
# The wrong password's line, at the level the test logs.
ALLOWED = [r"^CSTA: StartApplicationSession Request failed for 40@example\.test"]


def frame(invoke, xml):
    x = xml.encode()
    return b"\0\0" + struct.pack(">H", 8 + len(x)) + invoke.encode() + x


def start_request(password, duration=""):
    extra = "<requestedSessionDuration>%s</requestedSessionDuration>" % duration if duration else ""
    return ('<?xml version="1.0" encoding="UTF-8"?><StartApplicationSession '
            'xmlns="http://www.ecma-international.org/standards/ecma-354/appl_session"><applicationInfo>'
            "<applicationID>test</applicationID><applicationSpecificInfo><SessionLoginInfo><userName>40</userName>"
            "<password>%s</password><domain>%s</domain></SessionLoginInfo></applicationSpecificInfo>"
            "</applicationInfo>%s</StartApplicationSession>" % (password, DOMAIN, extra))


def read_frames(connection, count):
    """count answers as (invoke id, XML), within a bounded wait."""
    connection.settimeout(10 * progress_scale())
    data = b""
    out = []
    while len(out) < count:
        while len(data) >= 4:
            length = struct.unpack(">H", data[2:4])[0]
            if len(data) < length:
                break
            out.append((data[4:8].decode(), data[8:length].decode()))
            data = data[length:]
        if len(out) >= count:
            break
        chunk = connection.recv(65536)
        check(chunk, "the server closed the CTI connection after %d answers" % len(out))
        data += chunk
    return out


def main(binary):
    with temporary_root() as root:
        write_table(root, "domains", {1: {"name": DOMAIN}})
        write_table(root, "domain_alias", {1: {"domain": "1", "name": DOMAIN}})
        write_table(root, "users", {1: {"alias": "1", "type": "extensions", "domain": "1", "id": "1"}})
        write_table(root, "user_alias", {1: {"user": "1", "domain": "1", "name": "40"}})
        write_table(root, "extensions", {1: {"web_pass": WEB_PASS}})
        settings, _ = loopback_ports_settings()
        server = start_server(binary, root, settings, log="6")
        port = server.http_port
        try:
            wait_for_tcp_port(port)
            with socket.create_connection(("127.0.0.1", port), timeout=10) as c:
                # Before a session: invalidSessionID, with the invoke id.
                c.sendall(frame("0001", "<MonitorStart><monitorObject/></MonitorStart>"))
                (invoke, xml), = read_frames(c, 1)
                check(invoke == "0001" and "<operation>invalidSessionID</operation>" in xml, "before a session: %s" % xml)
                # A wrong password, split over two writes.
                wrong = frame("0002", start_request("nope"))
                c.sendall(wrong[:5])
                time.sleep(0.2)
                c.sendall(wrong[5:])
                (invoke, xml), = read_frames(c, 1)
                check(invoke == "0002" and "serverResourcesBusy" in xml, "a wrong password: %s" % xml)
                # The web password, and a capability request in the same write.
                c.sendall(frame("0003", start_request(WEB_PASS, "600")) + frame("0004", "<GetCSTAFeatures/>"))
                (i1, x1), (i2, x2) = read_frames(c, 2)
                m = re.search(r"<sessionID>([0-9a-z]{20})</sessionID>", x1)
                check(i1 == "0003" and m and "<actualSessionDuration>180</actualSessionDuration>" in x1,
                      "the session: %s" % x1)
                check(i2 == "0004" and "<GetCSTAFeaturesResponse" in x2, "the features: %s" % x2)
                session = m.group(1)
                c.sendall(frame("0005", "<MonitorStart/>"))
                (invoke, xml), = read_frames(c, 1)
                check(invoke == "0005" and "serviceNotSupported" in xml, "not served yet: %s" % xml)
                c.sendall(frame("0006", "<StopApplicationSession><sessionID>%s</sessionID></StopApplicationSession>"
                                % session) + frame("0007", "<GetCSTAFeatures/>"))
                (i1, x1), (i2, x2) = read_frames(c, 2)
                check("<StopApplicationSessionPosResponse" in x1 and i2 == "0007" and "invalidSessionID" in x2,
                      "after the stop: %s %s" % (x1, x2))
            # The same port still speaks HTTP.
            p = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "10",
                                "http://127.0.0.1:%d/login.htm" % port], capture_output=True, timeout=30)
            check(re.fullmatch(r"[1-5]\d\d", p.stdout.decode()) is not None, "curl gets HTTP: %r" % p.stdout)
        finally:
            server.stop()
        check_log(server, ALLOWED)
        check(WEB_PASS not in "\n".join(server.log()), "no password in the log")
    print("ok")


if __name__ == "__main__":
    main(sys.argv[1])
