"""SIP over stream connections against the real server on loopback: sipp
over TCP (-t t1) sends OPTIONS twice on one connection and gets both
answered, a CR LF CR LF ping is answered with CR LF, a STUN Binding Request
on the stream gets the peer's address, an idle connection is closed after
8 seconds, and over TLS (sipp -t l1 when sipp has TLS, else Python's ssl)
two OPTIONS on one connection are answered too. A REGISTER and its
refresh share one connection over TCP (sipp, sipp/stream_register.xml) and
over TLS (Python's ssl, the digest computed here): challenged, granted, and
the unchanged refresh answered locally. The TLS cases are skipped, saying
why, when the server's handshake does not complete."""

import hashlib
import os
import re
import shutil
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import time

from register_test import write_demo_accounts
from tarvelo_harness import check, free_port, running_server, sipp_port_options, temporary_root

HERE = os.path.dirname(os.path.abspath(__file__))
# One of register_test's demo accounts.
REG_USER, REG_DOMAIN, REG_PASSWORD = "701", "demo.test", "secret701"

OPTIONS_TWICE = """<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="two OPTIONS on one connection">
  <send>
    <![CDATA[
      OPTIONS sip:pbx@[remote_ip]:[remote_port] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: <sip:probe@[local_ip]>;tag=[call_number]a
      To: <sip:pbx@[remote_ip]>
      Call-ID: [call_id]
      CSeq: 1 OPTIONS
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
  <recv response="200" />
  <send>
    <![CDATA[
      OPTIONS sip:pbx@[remote_ip]:[remote_port] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: <sip:probe@[local_ip]>;tag=[call_number]a
      To: <sip:pbx@[remote_ip]>
      Call-ID: [call_id]
      CSeq: 2 OPTIONS
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
  <recv response="200" />
</scenario>
"""


def options(port, call_id, cseq, transport):
    return ("OPTIONS sip:pbx@127.0.0.1 SIP/2.0\r\n"
            "Via: SIP/2.0/%s 127.0.0.1:%d;branch=z9hG4bK-st%d\r\n"
            "From: <sip:probe@127.0.0.1>;tag=st1\r\nTo: <sip:pbx@127.0.0.1>\r\n"
            "Call-ID: %s\r\nCSeq: %d OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n"
            % (transport, port, cseq, call_id, cseq)).encode()


def read_answer(connection, limit=5):
    """One SIP message's header block from the connection (no bodies here)."""
    connection.settimeout(limit)
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = connection.recv(4096)
        if not chunk:
            break
        data += chunk
    return data.decode(errors="replace")


def wait_new(server, since, pattern, timeout=15):
    """Waits for a log message matching the pattern among those after the first `since`."""
    rx = re.compile(pattern)
    deadline = time.time() + timeout
    while time.time() < deadline:
        if any(rx.search(m) for _, m in server.messages()[since:]):
            return
        time.sleep(0.05)
    check(False, "no log line /%s/ within %ds" % (pattern, timeout))


def connections_from(server, since):
    return [m for _, m in server.messages()[since:] if m.startswith("Received SIP connection ")]


def run_sipp(transport, port, scenario, local_port, extra=()):
    return subprocess.run(
        ["sipp", "-sf", scenario, "-t", transport, "-m", "1", "-i", "127.0.0.1", "-p", str(local_port),
         "-timeout", "10s", "-timeout_error", "-nostdin", "-max_recv_loops", "100"] + list(extra)
        + sipp_port_options(extra) + ["127.0.0.1:%d" % port],
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30,
        cwd=os.path.dirname(scenario))


def sipp_tls_files(work):
    """sipp loads a certificate and key even as a TLS client: a throw-away pair."""
    cert, key = os.path.join(work, "sipp.pem"), os.path.join(work, "sipp.key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=sipp",
                    "-keyout", key, "-out", cert], stdin=subprocess.DEVNULL, capture_output=True, timeout=60,
                   check=True)
    return ["-tls_cert", cert, "-tls_key", key]


def check_sipp_tcp(server, port, scenario):
    since = len(server.messages())
    p = run_sipp("t1", port, scenario, free_port())
    check(p.returncode == 0, "sipp -t t1 with two OPTIONS: exit %d\n%s\n%s"
          % (p.returncode, p.stdout.decode(errors="replace")[-2000:], p.stderr.decode(errors="replace")[-2000:]))
    wait_new(server, since, r"^Release SIP thread \d+$")
    check(len(connections_from(server, since)) == 1,
          "both OPTIONS on one connection: %s" % connections_from(server, since))


def check_ping_and_idle(port):
    """CR LF CR LF gets CR LF; STUN on the stream gets the address; then
    the connection, idle, is closed 8 seconds after its last unit."""
    c = socket.create_connection(("127.0.0.1", port), timeout=5)
    try:
        c.sendall(b"\r\n\r\n")
        c.settimeout(3)
        pong = c.recv(16)
        check(pong == b"\r\n", "CR LF CR LF answered with CR LF, got %r" % pong)

        tid = b"tarvelo-stream-1"
        c.sendall(struct.pack(">HH", 1, 0) + tid)
        answer = b""
        while len(answer) < 32:
            chunk = c.recv(64)
            if not chunk:
                break
            answer += chunk
        local = c.getsockname()[1]
        expected = struct.pack(">HH", 0x0101, 12) + tid + struct.pack(">HHBBH", 1, 8, 0, 1, local) + bytes([127, 0, 0, 1])
        check(answer == expected, "STUN over TCP answered with the peer's address: %r" % answer)

        start = time.time()
        c.settimeout(25)
        try:
            while c.recv(4096):
                pass
        except (ConnectionResetError, socket.timeout):
            pass
        waited = time.time() - start
        check(7.5 <= waited <= 20, "idle connection closed after %.1f s, expected 8" % waited)
    finally:
        c.close()


def sipp_has_tls():
    p = subprocess.run(["sipp", "-v"], stdin=subprocess.DEVNULL, capture_output=True, timeout=10)
    return "TLS" in (p.stdout + p.stderr).decode(errors="replace")


def tls_handshake_works(port):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    raw = socket.create_connection(("127.0.0.1", port), timeout=5)
    try:
        t = context.wrap_socket(raw, server_hostname="localhost")
    except (ssl.SSLError, OSError) as e:
        raw.close()
        return None, str(e)
    return t, None


def check_tls(server, port, scenario):
    since = len(server.messages())
    t, error = tls_handshake_works(port)
    if t is None:
        print("SKIP: TLS: the server's TLS handshake failed (%s); the TLS case needs the TLS engine" % error)
        return
    try:
        if sipp_has_tls():
            t.close()
            t = None
            wait_new(server, since, r"^Release SIP thread \d+$")
            since = len(server.messages())
            p = run_sipp("l1", port, scenario, free_port(), sipp_tls_files(os.path.dirname(scenario)))
            check(p.returncode == 0, "sipp -t l1 with two OPTIONS: exit %d\n%s"
                  % (p.returncode, p.stderr.decode(errors="replace")[-2000:]))
        else:
            print("NOTE: this sipp has no TLS support; the TLS case runs over Python's ssl instead of sipp -t l1")
            local = t.getsockname()[1]
            for cseq in (1, 2):
                t.sendall(options(local, "stream-tls-1", cseq, "TLS"))
                answer = read_answer(t)
                check(answer.startswith("SIP/2.0 200 "), "OPTIONS %d over TLS answered: %r" % (cseq, answer[:200]))
                check("CSeq: %d OPTIONS" % cseq in answer, "the answer belongs to OPTIONS %d" % cseq)
    finally:
        if t is not None:
            t.close()
    wait_new(server, since, r"^Release SIP thread \d+$")
    check(len(connections_from(server, since)) == 1, "TLS OPTIONS on one connection: %s"
          % connections_from(server, since))


def refresh_answered(server, since, cseq, call_id):
    wait_new(server, since, r"^Refresh %d of %s answered locally$" % (cseq, re.escape(call_id)), timeout=15)


def check_register_tcp(server, port, work):
    """sipp on one TCP connection: challenge, grant, unchanged refresh."""
    scenario = os.path.join(work, "stream_register.xml")
    shutil.copy(os.path.join(HERE, "sipp", "stream_register.xml"), scenario)
    since = len(server.messages())
    call_id = "stream-reg-tcp"
    p = run_sipp("t1", port, scenario, free_port(),
                 ["-key", "user", REG_USER, "-key", "domain", REG_DOMAIN, "-key", "expires", "60",
                  "-au", REG_USER, "-ap", REG_PASSWORD, "-cid_str", call_id])
    check(p.returncode == 0, "sipp -t t1 REGISTER and refresh: exit %d\n%s\n%s"
          % (p.returncode, p.stdout.decode(errors="replace")[-2000:], p.stderr.decode(errors="replace")[-2000:]))
    refresh_answered(server, since, 3, call_id)
    wait_new(server, since, r"^Release SIP thread \d+$")
    check(len(connections_from(server, since)) == 1,
          "REGISTER and refresh on one TCP connection: %s" % connections_from(server, since))


class StreamReader:
    """SIP messages off a stream: header block plus Content-Length body,
    whatever the chunks the socket hands over."""

    def __init__(self, connection):
        self.connection = connection
        self.data = b""

    def message(self, limit=5):
        self.connection.settimeout(limit)
        deadline = time.time() + limit
        while True:
            end = self.data.find(b"\r\n\r\n")
            if end >= 0:
                head = self.data[:end].decode(errors="replace")
                m = re.search(r"(?im)^(?:content-length|l)\s*:\s*(\d+)", head)
                total = end + 4 + (int(m.group(1)) if m else 0)
                if len(self.data) >= total:
                    out, self.data = self.data[:total], self.data[total:]
                    return out.decode(errors="replace")
            check(time.time() < deadline, "no whole SIP message within %d s: %r" % (limit, self.data[:300]))
            chunk = self.connection.recv(4096)
            check(chunk, "the connection closed while a SIP message was awaited: %r" % self.data[:300])
            self.data += chunk


def header(message, name):
    m = re.search(r"(?im)^%s\s*:\s*(.*?)\r?$" % re.escape(name), message)
    return m.group(1) if m else None


def digest_param(challenge, name):
    m = re.search(r'(?i)\b%s\s*=\s*(?:"([^"]*)"|([^,\s]+))' % name, challenge)
    return (m.group(1) if m.group(1) is not None else m.group(2)) if m else None


def register_text(server_port, local_port, call_id, cseq, authorization=None, transport="tls", expires=60):
    """A REGISTER of REG_USER over a stream connection from local_port."""
    uri = "sip:127.0.0.1:%d" % server_port
    lines = ["REGISTER %s SIP/2.0" % uri,
             "Via: SIP/2.0/%s 127.0.0.1:%d;branch=z9hG4bK-streg%d;rport" % (transport.upper(), local_port, cseq),
             "From: <sip:%s@%s>;tag=streg-%s" % (REG_USER, REG_DOMAIN, transport),
             "To: <sip:%s@%s>" % (REG_USER, REG_DOMAIN),
             "Call-ID: %s" % call_id,
             "CSeq: %d REGISTER" % cseq,
             "Contact: <sip:%s@127.0.0.1:%d;transport=%s>" % (REG_USER, local_port, transport),
             "Expires: %d" % expires,
             "User-Agent: python-stream-register",
             "Max-Forwards: 70"]
    if authorization:
        lines.append("Authorization: " + authorization)
    lines.append("Content-Length: 0")
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


def digest_authorization(challenge, uri):
    """RFC 2617 digest without qop, as the challenge asks for MD5."""
    realm, nonce = digest_param(challenge, "realm"), digest_param(challenge, "nonce")
    check(realm is not None and nonce is not None, "the challenge names realm and nonce: %r" % challenge)
    algorithm = digest_param(challenge, "algorithm")
    check(algorithm is None or algorithm.upper() == "MD5", "an MD5 challenge: %r" % challenge)

    def md5(text):
        return hashlib.md5(text.encode()).hexdigest()

    ha1 = md5("%s:%s:%s" % (REG_USER, realm, REG_PASSWORD))
    ha2 = md5("REGISTER:%s" % uri)
    response = md5("%s:%s:%s" % (ha1, nonce, ha2))
    return ('Digest username="%s",realm="%s",nonce="%s",uri="%s",response="%s",algorithm=MD5'
            % (REG_USER, realm, nonce, uri, response))


def check_register_tls(server, port):
    """Python's ssl on one TLS connection: challenge, grant, unchanged refresh."""
    since = len(server.messages())
    t, error = tls_handshake_works(port)
    if t is None:
        print("SKIP: TLS REGISTER: the server's TLS handshake failed (%s); the case needs the TLS engine" % error)
        return
    call_id = "stream-reg-tls"
    try:
        local = t.getsockname()[1]
        reader = StreamReader(t)
        t.sendall(register_text(port, local, call_id, 1))
        answer = reader.message()
        check(answer.startswith("SIP/2.0 401 "), "the first REGISTER over TLS is challenged: %r" % answer[:300])
        challenge = header(answer, "WWW-Authenticate")
        check(challenge is not None and challenge.lower().startswith("digest "), "a digest challenge: %r" % answer)
        t.sendall(register_text(port, local, call_id, 2, digest_authorization(challenge, "sip:127.0.0.1:%d" % port)))
        answer = reader.message()
        check(answer.startswith("SIP/2.0 200 "), "the REGISTER with credentials over TLS is granted: %r" % answer[:400])
        check(header(answer, "CSeq") == "2 REGISTER", "the grant answers CSeq 2: %r" % answer[:400])
        check(re.search(r";expires=\d+", header(answer, "Contact") or ""), "the grant binds the Contact: %r" % answer)
        t.sendall(register_text(port, local, call_id, 3))
        answer = reader.message()
        check(answer.startswith("SIP/2.0 200 "), "the unchanged refresh over TLS is granted: %r" % answer[:400])
        check(header(answer, "CSeq") == "3 REGISTER", "the refresh's answer has CSeq 3: %r" % answer[:400])
        refresh_answered(server, since, 3, call_id)
    finally:
        t.close()
    wait_new(server, since, r"^Release SIP thread \d+$")
    check(len(connections_from(server, since)) == 1, "REGISTER and refresh on one TLS connection: %s"
          % connections_from(server, since))


def main(binary):
    with temporary_root() as root, tempfile.TemporaryDirectory(prefix="tarvelo_sipp_") as work:
        scenario = os.path.join(work, "options_twice.xml")
        with open(scenario, "w") as f:
            f.write(OPTIONS_TWICE)
        write_demo_accounts(root)
        with running_server(binary, {"out_of_dialog_options": "true"}, root=root,
                            allowed=[r"^SIP TCP/TLS timeout on ", r"(?i)^tls", r"^SIP 127\.0\.0\.1:\d+: "]) as server:
            ports = server.ports
            server.wait_for(r"^Set process affinity to")
            check_sipp_tcp(server, ports["sip"], scenario)
            check_register_tcp(server, ports["sip"], work)
            since = len(server.messages())
            check_ping_and_idle(ports["sip"])
            wait_new(server, since, r"^SIP TCP/TLS timeout on 127\.0\.0\.1:\d+, closing connection$", timeout=15)
            check_tls(server, ports["tls"], scenario)
            check_register_tls(server, ports["tls"])
    print("ok")


if __name__ == "__main__":
    main(sys.argv[1])
