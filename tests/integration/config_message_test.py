"""The configuration MESSAGE against the real server on loopback, with
message_management "true" and a configuration document served by python3's
http.server. The administrator's password is in the settings file as the
digest of the older form; a SIP digest cannot be checked against it (nor
against the salted hash of today), so every configuration MESSAGE is
refused with 403 "Authentication Required" and a log line: one whose
digest was made from the text the settings file holds, which must never
pass for the password, one whose digest was made from the administrator's
real password, and one without credentials. The document is never
fetched and the settings stay as they were. Every wait is bounded."""

import functools
import hashlib
import http.server
import os
import random
import socket
import sys
import tempfile
import threading
import time

from register_test import wait_for_sip
from sip_ua import header, invite_authorization, status
from tarvelo_harness import check, fail, loopback_ports_settings, progress_scale, running_server, temporary_root

PASSWORD = "Admin-Pass-9"
STORED = hashlib.md5(PASSWORD.encode()).hexdigest()
REFUSED = (r"^Configuration MESSAGE from 127\.0\.0\.1:\d+ refused: the administrator's password cannot be "
           r"checked against a SIP digest$")
CONFIG = ('<?xml version="1.0" standalone="yes"?>\r\n<Config>'
          '<SetSetting name="sys_name">pulled-pbx</SetSetting></Config>')


class Served:
    """http.server on a free loopback port serving one directory; records the paths asked for."""

    def __init__(self, directory):
        self.paths = []
        paths = self.paths

        class Handler(http.server.SimpleHTTPRequestHandler):
            def do_GET(self):
                paths.append(self.path)
                super().do_GET()

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0),
                                                     functools.partial(Handler, directory=directory))
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def config_message(sock, sip_port, url, cseq, call_id, authorization=""):
    own = sock.getsockname()
    uri = "sip:pbx@127.0.0.1:%d" % sip_port
    text = ("MESSAGE %s SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:%d;branch=z9hG4bK-cfg%d-%x;rport\r\n"
            "From: <sip:admin@127.0.0.1>;tag=cfg%d\r\nTo: <%s>\r\nCall-ID: %s\r\nCSeq: %d MESSAGE\r\n"
            "Max-Forwards: 70\r\n%sContent-Type: x-pbx-config\r\nContent-Length: %d\r\n\r\n%s"
            % (uri, own[1], cseq, random.getrandbits(32), cseq, uri, call_id, cseq, authorization, len(url), url))
    sock.sendto(text.encode(), ("127.0.0.1", sip_port))
    return uri


def final_answer(sock, cseq, seconds=8):
    deadline = time.time() + seconds * progress_scale()
    while time.time() < deadline:
        sock.settimeout(max(0.01, deadline - time.time()))
        try:
            data, _ = sock.recvfrom(65536)
        except socket.timeout:
            break
        text = data.decode(errors="replace")
        if text.startswith("SIP/2.0") and header(text, "CSeq") == "%d MESSAGE" % cseq and status(text) >= 200:
            return text
    fail("no final answer to the MESSAGE of CSeq %d" % cseq)


def attempt(sip_port, url, secret):
    """The final answer to a configuration MESSAGE; a challenge is answered
    with a digest made from the secret (none: no credentials at all)."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    try:
        call_id = "cfg-%x@127.0.0.1" % random.getrandbits(32)
        uri = config_message(sock, sip_port, url, 1, call_id)
        answer = final_answer(sock, 1)
        if status(answer) in (401, 407) and secret is not None:
            authorization = invite_authorization(answer, "admin", secret, uri, method="MESSAGE")
            config_message(sock, sip_port, url, 2, call_id, authorization)
            answer = final_answer(sock, 2)
        return answer
    finally:
        sock.close()


def main(binary):
    with tempfile.TemporaryDirectory(prefix="tarvelo_served_") as served_dir, temporary_root() as root:
        with open(os.path.join(served_dir, "config.xml"), "w", newline="") as f:
            f.write(CONFIG)
        served = Served(served_dir)
        settings, ports = loopback_ports_settings()
        settings.update(pw_user="admin", pw_pass=STORED, message_management="true", sys_name="own-pbx")
        try:
            # The front door's trunk look-up of every MESSAGE names the miss.
            with running_server(binary, root=root, ports=(settings, ports),
                                allowed=[r"^Could not find a trunk \(0 trunks\)$", REFUSED]) as server:
                wait_for_sip(server)
                url = "http://127.0.0.1:%d/config.xml" % served.port
                for what, secret in (("the settings file's text", STORED), ("the administrator's password", PASSWORD),
                                     ("no credentials", None)):
                    answer = attempt(ports["sip"], url, secret)
                    check(answer.startswith("SIP/2.0 403 Authentication Required\r"),
                          "a configuration MESSAGE with %s got:\n%s" % (what, answer))
                server.wait_for(REFUSED, 5)
                time.sleep(1.0 * progress_scale())
                check(served.paths == [], "the configuration was fetched: %r" % served.paths)
                with open(os.path.join(root, "pbx.xml"), errors="replace") as f:
                    saved = f.read()
                check("pulled-pbx" not in saved, "the pulled setting was saved")
        finally:
            served.stop()
    print("ok")


if __name__ == "__main__":
    main(sys.argv[1])
