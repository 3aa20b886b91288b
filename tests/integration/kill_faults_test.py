"""Kills of the real binary by SIGKILL at four moments, one root for all:
while a caller's voice message to 41's mailbox is being recorded, right
after the voicemail's mail to an SMTP server that never answers has been
spooled, while multipart uploads and files stored by the upload action
are posted, and while form actions are posted. After each kill the server
starts again on the same root: no file is torn (every row file of a table
folder parses, every WAV file's data length is its length, every spool
file and every uploaded file is whole), no temporary of a write the kill
cut short is left anywhere in the root, and its log holds no unexpected
error. Every wait is bounded."""

import os
import re
import socket
import struct
import sys
import threading
import time
import xml.etree.ElementTree as ElementTree
from urllib.parse import urlencode

from auto_attendant_test import fixture_prompts
from register_test import wait_for_sip
from rtp_peer import RtpPeer
from sip_ua import Caller, status
from tarvelo_harness import check, check_log, fail, free_port, loopback_ports_settings, start_server, \
    temporary_root, write_web_file
from voicemail_test import CALLER_TONE, DOMAIN, end, messages_of, sounds, wait_until
from voicemail_test import write_accounts as write_vm_accounts
from web_ajax_upload_test import log_in, multipart, request, wait_until_served
from web_login_test import admin_password

ALLOWED = [
    r"^Could not find a trunk \(\d+ trunks\)$",
    r"^Attendant: Timeout \(\w+\)$",
]


def silent_smtp():
    """A TCP port that takes connections and never says a word."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", free_port()))
    listener.listen(16)
    return listener


def check_row_files(root):
    for directory, _, names in os.walk(root):
        if "index.txt" not in names:
            continue
        for name in names:
            if not name.endswith(".xml"):
                continue
            path = os.path.join(directory, name)
            data = open(path, "rb").read()
            if data.startswith(b"TLVB"):
                at = 4
                while at < len(data):
                    check(at + 2 <= len(data), "torn binary row %s" % path)
                    at += 2 + struct.unpack_from(">H", data, at)[0]
                    check(at + 4 <= len(data), "torn binary row %s" % path)
                    at += 4 + struct.unpack_from(">I", data, at)[0]
                check(at == len(data), "torn binary row %s" % path)
                continue
            try:
                ElementTree.fromstring(data)
            except ElementTree.ParseError as e:
                fail("row file %s does not parse (%s): %r" % (path, e, data[:200]))


def wav_lengths(data):
    """(data chunk length, bytes after the data chunk's header) of a WAV file."""
    if len(data) < 12 or data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        return None
    at = 12
    while at + 8 <= len(data):
        kind, size = data[at:at + 4], struct.unpack_from("<I", data, at + 4)[0]
        if kind == b"data":
            return size, len(data) - at - 8
        at += 8 + size + (size & 1)
    return None


def check_wav_files(root):
    for directory, _, names in os.walk(root):
        for name in names:
            if name.endswith(".wav") and not name.startswith("."):
                path = os.path.join(directory, name)
                lengths = wav_lengths(open(path, "rb").read())
                check(lengths is not None and lengths[1] - lengths[0] in (0, 1),
                      "WAV file %s is torn: (data length, bytes) %r" % (path, lengths))


def check_spool(root):
    spool = os.path.join(root, "spool")
    if not os.path.isdir(spool):
        return 0
    files = [n for n in os.listdir(spool) if n.endswith(".msg") and not n.startswith(".")]
    for name in files:
        text = open(os.path.join(spool, name), "rb").read()
        head, _, body = text.partition(b"\r\n\r\n")
        check(head.startswith(b"From: ") and b"\r\nTo: " in head and b"\r\nSubject: " in head and body,
              "spool file %s is torn: %r" % (name, text[:200]))
    return len(files)


def check_root(root, server):
    check_row_files(root)
    check_wav_files(root)
    left = [t for t, pid in temporaries(root) if pid not in (server.process.pid, os.getpid())]
    check(not left, "temporaries left after the restart: %r" % left)
    return check_spool(root)


UPLOAD_LENGTH = 600000


def upload_content(n):
    """An upload whose first line names it and whose length is fixed."""
    head = b"upload %d\n" % n
    return head + b"u" * (UPLOAD_LENGTH - len(head) - 4) + b"end\n"


TEMPORARY = re.compile(r"^\..+\.tmp(\d+)_\d+$")


def temporaries(root):
    """The hidden temporaries of file writes anywhere in the root, with the
    number of the process that wrote each."""
    found = []
    for directory, _, names in os.walk(root):
        for name in names:
            m = TEMPORARY.match(name)
            if m:
                found.append((os.path.relpath(os.path.join(directory, name), root), int(m.group(1))))
    return found


def plant_temporaries(root, killed_pid):
    """Beside what the kill left, temporaries of the killed server in the
    upload folder and a folder below it, and two files the start must not
    take for its own: one of a process that still runs, and one that only
    looks alike. Returns the names that must stay."""
    os.makedirs(os.path.join(root, "uploads", "deep"), exist_ok=True)
    for name in (".f1.bin.tmp%d_999" % killed_pid, "deep/.g.wav.tmp%d_5" % killed_pid):
        with open(os.path.join(root, "uploads", name), "wb") as f:
            f.write(b"cut off")
    kept = [".f2.bin.tmp%d_1" % os.getpid(), ".notes.tmp"]
    for name in kept:
        with open(os.path.join(root, "uploads", name), "wb") as f:
            f.write(b"a file of someone else")
    return kept


def check_uploads(root, kept):
    """Each uploaded file is whole, and the start removed the temporaries
    of the killed server but nothing else."""
    folder = os.path.join(root, "uploads")
    names = os.listdir(folder) if os.path.isdir(folder) else []
    check(any(re.match(r"^f\d\.bin$", n) for n in names), "no upload was stored: %r" % names)
    for name in kept:
        check(name in names, "the start removed %s, which was no temporary of its own" % name)
    for name in names:
        if name in kept or name == "deep":
            continue
        check(re.match(r"^f\d\.bin$", name), "an unexpected file among the uploads: %s" % name)
        data = open(os.path.join(folder, name), "rb").read()
        check(len(data) == UPLOAD_LENGTH and data.startswith(b"upload ") and data.endswith(b"u" * 100 + b"end\n"),
              "upload %s is torn: %d bytes, %r" % (name, len(data), data[:20]))


def kill(server):
    server.stopped = True
    server.process.kill()
    server.process.wait(timeout=10)


def call_mailbox(sip_port):
    """40 calls 41, whose phone is not registered: the mailbox answers."""
    rtp = RtpPeer(tone=CALLER_TONE)
    caller = Caller(sip_port, user="40", password="secret40", domain=DOMAIN, sdp=rtp.sdp())
    answer = caller.call("41", seconds=15)
    if answer is None or status(answer) != 200:
        caller.close()
        rtp.stop()
        fail("call to 41: %r" % caller.codes())
    caller._ack(answer)
    rtp.answered(answer)
    return caller, answer, rtp


def recording_sizes(root):
    folder = os.path.join(root, "recordings")
    if not os.path.isdir(folder):
        return {}
    return {n: os.path.getsize(os.path.join(folder, n)) for n in os.listdir(folder) if n.startswith("msg")}


def spool_files(root):
    folder = os.path.join(root, "spool")
    return [n for n in os.listdir(folder) if n.endswith(".msg")] if os.path.isdir(folder) else []


def post_while_alive(port, stop, make, answered):
    """Posts make()'s requests until stop is set or the server is gone."""
    while not stop.is_set():
        method, path, body, cookie, headers = make()
        try:
            code = request(port, method, path, body, cookie, headers)[0]
        except OSError:
            return
        answered.append(code)


def kill_while_posting(server, make):
    """Kills the server once its answers show it busy with three posters'
    requests; the status codes it answered."""
    stop = threading.Event()
    answered = []
    workers = [threading.Thread(target=post_while_alive, args=(server.http_port, stop, make, answered), daemon=True)
               for _ in range(3)]
    for w in workers:
        w.start()
    wait_until("answers to the posts", lambda: len(answered) >= 6, 20)
    kill(server)
    stop.set()
    for w in workers:
        w.join(timeout=30)
    return answered


def main(binary):
    smtp = silent_smtp()
    try:
        with temporary_root() as root:
            tones = fixture_prompts(root)
            write_vm_accounts(root, {"41": {"email_vmail": "attach", "email_address": "a41@example.com"}})
            write_web_file(root, "token.htm", "<html><body>[{ssi var token}]</body></html>")
            settings, ports = loopback_ports_settings()
            settings.update({"email_smtp": "127.0.0.1:%d" % smtp.getsockname()[1], "email_from": "pbx@example.com",
                             "email_global": "true", "smtp_starttls": "false"})
            sip_port = ports["sip"]

            def restart():
                server = start_server(binary, root, settings)
                wait_for_sip(server)
                wait_until_served(server.http_port)
                check_log(server, ALLOWED)
                return server

            server = restart()
            try:
                # A message being recorded: its audio reaches the file in
                # blocks of some 4 s.
                caller, answer, rtp = call_mailbox(sip_port)
                wait_until("a recording under way", lambda: any(s > 4000 for s in recording_sizes(root).values()), 20)
                kill(server)
                caller.close()
                rtp.stop()
                server = restart()
                server.wait_for(r"^audio: Recording recordings/msg\d+\.wav was cut off; its header now counts its audio$")
                check_root(root, server)
                kept = [c for c in messages_of(root, 2).values() if os.path.exists(os.path.join(root, c["filename"]))]
                check(len(kept) == 1, "the cut-off message's row and file: %r" % messages_of(root, 2))

                # The mail of a whole message spooled to a server that never answers.
                caller, answer, rtp = call_mailbox(sip_port)
                answered = time.monotonic()
                wait_until("the beep", lambda: "audio_moh/mb_beep.wav" in sounds(rtp.since(answered), tones))
                time.sleep(2.5)
                end(caller, answer, rtp)
                wait_until("the mail in the spool", lambda: spool_files(root), 20)
                kill(server)
                server = restart()
                check(check_root(root, server) >= 1, "the spooled mail went with the kill")

                # Multipart uploads.
                cookie = log_in(server.http_port, "admin", admin_password(root))
                _, _, _, page = request(server.http_port, "GET", "/token.htm", cookie=cookie)
                token = re.search(rb"\[([^\]]*)\]", page).group(1).decode()
                boundary = b"----k1ll"
                body = multipart(boundary, [("note", None, b"x"), ("upload", "a.wav", b"RIFF" + b"\x01" * 200000)])
                headers = {"Content-Type": "multipart/form-data; boundary=" + boundary.decode(),
                           "X-Tarvelo-Token": token}
                # Between them, files stored by the upload action, each
                # written whole to a temporary and renamed over its name.
                uploads = iter(range(1000000))

                def upload_or_post():
                    n = next(uploads)
                    if n % 2 == 0:
                        return "POST", "/token.htm", body, cookie, headers
                    name = "uploads/f%d.bin" % (n // 2 % 3)
                    stored = multipart(boundary, [("upload", None, b"1"), ("name", None, name.encode()),
                                                  ("file", "f.bin", upload_content(n))])
                    return "POST", "/token.htm", stored, cookie, headers

                answered = kill_while_posting(server, upload_or_post)
                check(set(answered) == {200}, "the uploads were answered %r" % sorted(set(answered)))
                sys.stderr.write("temporaries left by the kill: %r\n" % temporaries(root))
                kept = plant_temporaries(root, server.process.pid)
                server = restart()
                check_root(root, server)
                check_uploads(root, kept)

                # Form actions: registrations added by hand and dumps.
                port = server.http_port
                cookie = log_in(port, "admin", admin_password(root))
                _, _, _, page = request(port, "GET", "/token.htm", cookie=cookie)
                token = re.search(rb"\[([^\]]*)\]", page).group(1).decode()
                here = "http://127.0.0.1:%d" % port
                form = {"Content-Type": "application/x-www-form-urlencoded", "Origin": here}
                numbers = iter(range(1000000))

                def form_action():
                    n = next(numbers)
                    fields = {"addreg": "Add", "id": "1", "contact": "sip:41@192.0.2.%d:5060" % (n % 250 + 1),
                              "token": token} if n % 2 else {"dump.x": "3", "dump.y": "4", "token": token}
                    return "POST", "/token.htm", urlencode(fields), cookie, form

                answered = kill_while_posting(server, form_action)
                check(set(answered) == {200}, "the forms were answered %r" % sorted(set(answered)))
                check(os.path.exists(os.path.join(root, "dump", "info.txt")), "no dump was written")
                server = restart()
                check_root(root, server)
            finally:
                server.stop()
            check_log(server, ALLOWED)
    finally:
        smtp.close()
    print("kill faults: ok")


if __name__ == "__main__":
    main(sys.argv[1])
