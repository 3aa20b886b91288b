"""Door intercoms of the real binary on loopback. Extension 50 is a door
whose `door_url` (with a secret in its query) and `video_url` point to a
python http.server. A python caller (40) talking to the door, a sipp phone,
keys "#" as SIP INFO: the door's GET arrives and the secret stays out of
the log; caller 41, not among the door's users, opens nothing. When the
door calls extension 100, the answering sipp phone gets an out-of-dialog
NOTIFY with the picture object; its address serves the object, and 10 s
later no longer. Every wait is bounded."""

import http.server
import os
import re
import shutil
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

from auto_attendant_test import answered_call, hang_up, send_key
from call_dialog_test import sipp_messages
from extension_outcomes_test import Phone
from register_test import wait_for_sip
from sip_ua import Caller, status
from tarvelo_harness import TIME_SCALE, check, fail, free_port, loopback_ports_settings, progress_scale, \
    running_server, temporary_root, write_table

DOMAIN = "demo.test"
SECRET = "s3cr3t-token"
ALLOWED = [
    r"^Could not find a trunk \(\d+ trunks\)$",
    r"^Did not find call-id",
]


class DoorServer:
    """The door lock and camera: records each GET path."""

    def __init__(self):
        self.paths = []
        self.lock = threading.Lock()
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                with owner.lock:
                    owner.paths.append(self.path)
                data = b"ok"
                self.send_response(200)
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

    def opened(self):
        with self.lock:
            return [p for p in self.paths if p.startswith("/open")]

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def write_accounts(root, door_port):
    write_table(root, "domains", {1: {"name": DOMAIN}})
    write_table(root, "domain_alias", {1: {"domain": 1, "name": DOMAIN}, 2: {"domain": 1, "name": "localhost"}})
    users, aliases, extensions = {}, {}, {}
    for number, name in enumerate(["40", "41", "50", "100"], start=1):
        users[number] = {"alias": number, "domain": 1, "type": "extensions", "id": number}
        aliases[number] = {"user": number, "domain": 1, "name": name}
        extensions[number] = {"password": "secret" + name, "mb_enable": "false", "cfn_timeout": "20"}
    extensions[3].update({"door_url": "http://127.0.0.1:%d/open?key=%s" % (door_port, SECRET),
                          "video_url": "http://127.0.0.1:%d/cam.jpg?a=1&b=2" % door_port,
                          "door_users": "40", "evx": "12"})
    write_table(root, "users", users)
    write_table(root, "user_alias", aliases)
    write_table(root, "extensions", extensions)


def picture_phone(base, sip_port):
    """Phone 100, whose run takes two calls: the INVITE and the NOTIFY."""
    phone = Phone(base, sip_port, "100", "reg100")
    command = phone.sipp.command

    def two_calls(*args, **keys):
        c = command(*args, **keys)
        i = c.index("-m")
        c[i + 1] = "2"
        return c

    phone.sipp.command = two_calls
    return phone


def wait_notify(phone, seconds):
    deadline = time.time() + seconds * progress_scale()
    while time.time() < deadline:
        for direction, message in sipp_messages(phone.work, phone.scenario):
            if direction == "received" and message.startswith("NOTIFY"):
                return message
        time.sleep(0.1)
    fail("phone 100 got no NOTIFY with the picture")


def fetch(url):
    try:
        with urllib.request.urlopen(url, timeout=5 * TIME_SCALE) as answer:
            return answer.status, answer.headers.get("Content-Type"), answer.read().decode(errors="replace")
    except urllib.error.HTTPError as e:
        return e.code, None, ""


def main(binary):
    if shutil.which("sipp") is None:
        fail("sipp is not installed (Debian package sip-tester)")
    base = tempfile.mkdtemp(prefix="tarvelo_door_")
    door_server = DoorServer()
    phones = []
    with temporary_root() as root:
        write_accounts(root, door_server.port)
        settings, ports = loopback_ports_settings()
        sip_port = ports["sip"]
        try:
            with running_server(binary, root=root, ports=(settings, ports), log="9", allowed=ALLOWED) as server:
                try:
                    wait_for_sip(server)
                    door = Phone(base, sip_port, "50", "reg50")
                    phones.append(door)

                    # 40 may open the door: "#" during the call fetches its address.
                    door.start("device_answers")
                    caller, answer = answered_call(sip_port, "50")
                    send_key(caller, answer, "#")
                    server.wait_for(r"^Door was opened by 40$", 10)
                    check(len(door_server.opened()) == 1 and SECRET in door_server.opened()[0],
                          "door requests %r" % door_server.opened())
                    hang_up(caller, answer)
                    door.finish("door call of 40")

                    # 41 is not among the door's users.
                    door.start("device_answers")
                    caller = Caller(sip_port, user="41", password="secret41", domain=DOMAIN)
                    final = caller.call("50", seconds=10)
                    check(final is not None and status(final) == 200, "call of 41 to the door: %r" % caller.codes())
                    caller._ack(final)
                    send_key(caller, final, "#")
                    server.wait_for(r"^Door 50: not opened for this caller$", 10)
                    hang_up(caller, final)
                    door.finish("door call of 41")
                    check(len(door_server.opened()) == 1, "41 opened the door: %r" % door_server.opened())
                    check(not any(SECRET in line for line in server.log()), "the door's secret was logged")

                    # The door calls 100: the answering phone is told where the
                    # camera picture is, and the object is served for 10 s only.
                    phone = picture_phone(base, sip_port)
                    phones.append(phone)
                    phone.start("device_answers_picture")
                    caller = Caller(sip_port, user="50", password="secret50", domain=DOMAIN)
                    final = caller.call("100", seconds=10)
                    check(final is not None and status(final) == 200, "door call to 100: %r" % caller.codes())
                    caller._ack(final)
                    notify = wait_notify(phone, 10)
                    seen = time.time()
                    check(re.search(r"(?im)^Event: *xml", notify), "NOTIFY event: %r" % notify)
                    check(re.search(r"(?im)^Content-Type: *application/velkxml", notify), "NOTIFY type: %r" % notify)
                    check("<url>http://127.0.0.1:%d/cam.jpg?a=1&amp;b=2</url>" % door_server.port in notify,
                          "camera address in %r" % notify)
                    check("<LocationX>12</LocationX>" in notify and "<LocationY>0</LocationY>" in notify,
                          "picture position in %r" % notify)
                    m = re.search(r'<fetch mil="500">(http://[^<]+/static/([0-9a-z]{20}))</fetch>', notify)
                    check(m, "object address in %r" % notify)
                    url = m.group(1)
                    check(url.startswith("http://127.0.0.1:%d/" % server.http_port), "object address %s" % url)
                    code, content_type, body = fetch(url)
                    check(code == 200 and content_type == "application/velkxml" and "<VelkIPPhoneImageFile" in body,
                          "the object right after the push: %r %r %r" % (code, content_type, body))
                    hang_up(caller, final)
                    time.sleep(max(0.0, seen + 10.5 - time.time()))
                    code, _, _ = fetch(url)
                    check(code == 404, "the object was still served after 10 s: %r" % code)
                    phone.finish("picture push")
                finally:
                    for p in phones:
                        p.stop()
        finally:
            door_server.stop()
    shutil.rmtree(base, ignore_errors=True)
    print("door: ok")


if __name__ == "__main__":
    main(sys.argv[1])
