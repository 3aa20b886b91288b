"""IVR nodes of the real binary on loopback: a python caller (extension
40) reaches a node and sends its keys as SIP INFO application/dtmf-relay.
On node 900 the key 1 rings extension 100, a registered sipp phone. Node
901 asks an application server (python http.server): the POST carries
"SOAPAction: IvrInput" and CallID, Output, From, To and IpAdr in that
order; an answer with a Destination rings 100, a 500 answer hangs the
caller up. Every wait is bounded."""

import http.server
import re
import shutil
import sys
import tempfile
import threading
import time

from auto_attendant_test import answered_call, hang_up, reached, send_key
from extension_outcomes_test import Phone
from register_test import wait_for_sip
from tarvelo_harness import TIME_SCALE, check, fail, free_port, loopback_ports_settings, progress_scale, \
    running_server, temporary_root, write_table

DOMAIN = "demo.test"
ALLOWED = [
    r"^Could not find a trunk \(\d+ trunks\)$",
    r"^IVR Node: Received http code 500$",
]


class AppServer:
    """An IVR application server: records each POST and answers with the
    next (status, body) of its list."""

    def __init__(self):
        self.requests = []
        self.answers = []
        self.lock = threading.Lock()
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                body = self.rfile.read(length).decode(errors="replace")
                with owner.lock:
                    owner.requests.append((self.path, dict(self.headers), body))
                    code, text = owner.answers.pop(0) if owner.answers else (500, "")
                data = text.encode()
                self.send_response(code)
                self.send_header("Content-Type", "text/xml")
                self.send_header("Content-Length", str(len(data)))
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *args):
                pass

        self.port = free_port()
        self.httpd = http.server.HTTPServer(("127.0.0.1", self.port), Handler)
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def wait_requests(self, count, seconds=10):
        deadline = time.time() + seconds * progress_scale()
        while time.time() < deadline:
            with self.lock:
                if len(self.requests) >= count:
                    return list(self.requests)
            time.sleep(0.05)
        fail("the application server got %d requests, not %d" % (len(self.requests), count))

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def destination_answer(destination):
    return ('<?xml version="1.0"?><soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/">'
            "<soap:Body><IVROutput><Destination>%s</Destination></IVROutput></soap:Body></soap:Envelope>"
            % destination)


def write_accounts(root, app_port):
    write_table(root, "domains", {1: {"name": DOMAIN}})
    write_table(root, "domain_alias", {1: {"domain": 1, "name": DOMAIN}, 2: {"domain": 1, "name": "localhost"}})
    users, aliases, extensions = {}, {}, {}
    for number, name in enumerate(["40", "100"], start=1):
        users[number] = {"alias": number, "domain": 1, "type": "extensions", "id": number}
        aliases[number] = {"user": number, "domain": 1, "name": name}
        extensions[number] = {"password": "secret" + name, "mb_enable": "false", "cfn_timeout": "20"}
    nodes = {
        1: {"wavfile": "$a/aa_welcome_auto.wav", "match": "!^1$!100!"},
        2: {"wavfile": "$a/aa_welcome_auto.wav", "match": r"!^([0-9])$!\1!",
            "soap_uri": "http://127.0.0.1:%d/ivr" % app_port},
    }
    for row, name in ((1, "900"), (2, "901")):
        number = 2 + row
        users[number] = {"alias": number, "domain": 1, "type": "ivrnodes", "id": row}
        aliases[number] = {"user": number, "domain": 1, "name": name}
    write_table(root, "users", users)
    write_table(root, "user_alias", aliases)
    write_table(root, "extensions", extensions)
    write_table(root, "ivrnodes", nodes)


def wait_bye(caller, seconds):
    deadline = time.time() + seconds * progress_scale()
    while time.time() < deadline:
        text = caller._read(deadline - time.time())
        if text is None:
            break
        if text.startswith("BYE "):
            return text
    return None


def main(binary):
    if shutil.which("sipp") is None:
        fail("sipp is not installed (Debian package sip-tester)")
    base = tempfile.mkdtemp(prefix="tarvelo_ivr_")
    app = AppServer()
    phones = []
    with temporary_root() as root:
        write_accounts(root, app.port)
        settings, ports = loopback_ports_settings()
        sip_port = ports["sip"]
        try:
            with running_server(binary, root=root, ports=(settings, ports), allowed=ALLOWED) as server:
                try:
                    wait_for_sip(server)
                    phone = Phone(base, sip_port, "100", "reg100")
                    phones.append(phone)

                    # The node answers with its announcement; the key 1 rings 100.
                    phone.start("device_forward_target")
                    caller, answer = answered_call(sip_port, "900")
                    server.wait_for(r"^Play audio_en/aa_welcome_auto\.wav, caching false$", 5)
                    send_key(caller, answer, "1")
                    reached(phone, "node key 1")
                    hang_up(caller, answer)

                    # The application server decides: its Destination rings 100.
                    app.answers.append((200, destination_answer("100")))
                    phone.start("device_forward_target")
                    caller, answer = answered_call(sip_port, "901")
                    send_key(caller, answer, "7")
                    path, headers, body = app.wait_requests(1)[0]
                    check(path == "/ivr", "request path %r" % path)
                    check(headers.get("SOAPAction") == "IvrInput", "SOAPAction %r" % headers.get("SOAPAction"))
                    check("text/xml" in headers.get("Content-Type", ""), "Content-Type %r" % headers.get("Content-Type"))
                    m = re.search(r"<sns:IVRInput>(.*)</sns:IVRInput>", body, re.S)
                    check(m, "no IVRInput in %r" % body)
                    order = re.findall(r"<(\w+)>", m.group(1))
                    check(order == ["CallID", "Output", "From", "To", "IpAdr"], "elements %r" % order)
                    check("<CallID>%s</CallID>" % caller.call_id in body, "CallID of the caller's dialog: %r" % body)
                    check("<Output>7</Output>" in body, "Output: %r" % body)
                    check("sip:40@" in body and "sip:901@" in body, "From and To: %r" % body)
                    check("<sip:" not in m.group(1) and "&lt;sip:40@" in m.group(1), "the values escaped: %r" % body)
                    check(re.search(r"<IpAdr>[^<]*127\.0\.0\.1[^<]*</IpAdr>", body), "IpAdr: %r" % body)
                    reached(phone, "application server destination")
                    hang_up(caller, answer)

                    # A 500 answer hangs the caller up.
                    app.answers.append((500, ""))
                    caller, answer = answered_call(sip_port, "901")
                    send_key(caller, answer, "3")
                    app.wait_requests(2)
                    bye = wait_bye(caller, 10)
                    check(bye is not None, "the caller was not hung up after the 500 answer")
                    caller.close()
                    server.wait_for(r"^IVR Node: Received http code 500$", 5)
                finally:
                    for p in phones:
                        p.stop()
        finally:
            app.stop()
    shutil.rmtree(base, ignore_errors=True)
    print("ivr node: ok")


if __name__ == "__main__":
    main(sys.argv[1])
