"""The failed-login guard on the real server. Failures count per source
address and account. An office of 60 phones behind one address registers
at once, as after a power cut: every phone is granted. One phone of that
office with a wrong password gets its account blocked at that address:
refused at once even with the right password, while the office's other
phones keep registering and calling, and the administrator is mailed the
account and the address. Wrong passwords for three accounts from one
address (a scan) block that address; wrong passwords for one account from
three addresses (a distributed guess) block the account at each of them and
at a fourth address at its first wrong password, while the owner's phone
with the right password still registers from an address that never failed.
Blocks end by themselves, and a start while 127.0.0.1 itself is blocked
warns.
The phones' digests are made over the Request-URI.

The period in which failures count is ten seconds here instead of one, so
that each step's sipp runs fall within it on a loaded machine, and a block
lasts 30 seconds so that the test sees one end."""

import email
import email.header
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

from tarvelo_harness import check, fail, free_port, loopback_ports_settings, progress_scale, running_server, \
    sipp_port_options, temporary_root, write_table
from register_test import HERE, Sipp, wait_for_sip, write_demo_accounts
from smtp_sink import SmtpSink

DOMAIN = "office.test"
PHONES = 60
OFFICE = "127.0.0.1"
ADMIN = "admin@office.test"


def run(command, work, limit):
    try:
        return subprocess.run(command, cwd=work, stdin=subprocess.DEVNULL, capture_output=True, timeout=limit)
    except subprocess.TimeoutExpired:
        fail("%s did not end within %d s" % (command[0], limit))


def office_registers(sip_port, work, local_port):
    """All phones at once from one sipp, one address and one port."""
    injection = os.path.join(work, "office.csv")
    with open(injection, "w") as f:
        f.write("SEQUENTIAL\n")
        for n in range(PHONES):
            user = str(100 + n)
            f.write("%s;[authentication username=%s password=pw%s]\n" % (user, user, user))
    # The digests are made over the Request-URI, as the server requires.
    command = ["sipp", "127.0.0.1:%d" % sip_port, "-sf", os.path.join(HERE, "sipp", "register_office.xml"),
               "-auth_uri", DOMAIN,
               "-inf", injection, "-key", "domain", DOMAIN, "-t", "u1", "-i", "127.0.0.1", "-p", str(local_port),
               "-r", str(PHONES), "-rp", "200", "-l", str(PHONES), "-m", str(PHONES),
               "-timeout", "40s", "-timeout_error", "-nostdin", "-trace_err", "-trace_stat", "-fd", "1"] + \
        sipp_port_options()
    p = run(command, work, 60)
    if p.returncode != 0:
        logs = ""
        for name in os.listdir(work):
            if name.endswith("_errors.log"):
                logs += open(os.path.join(work, name), errors="replace").read()[-3000:]
        fail("the office's registrations: sipp exit %d\n%s\n%s" %
             (p.returncode, p.stdout.decode(errors="replace")[-2000:], logs))


def keys(user, password=None):
    out = dict(user=user, domain=DOMAIN, from_domain=DOMAIN, expires=60)
    if password:
        out["pass"] = password
    return out


def wrong_passwords(sip_port, work, guesses):
    """Wrong passwords at once: guesses is [(source address, account, count)].
    The runs' own outcome does not matter: a block may leave the last
    tries unanswered."""
    runs = []
    for address, user, count in guesses:
        sipp = Sipp(sip_port, work, extra=["-i", address, "-m", str(count), "-r", "100", "-l", str(count)],
                    timeout="5s", limit=30)
        runs.append(sipp.start("register_wrong_password", free_port(), **keys(user, "guess")))
    for p in runs:
        try:
            p.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            p.kill()
            p.communicate()
            fail("a sipp with wrong passwords did not end within 30 s")


def made_up_nonces(sip_port, source, user, count):
    """REGISTERs from source that answer no challenge: each carries a digest
    with a wrong password over a nonce the server never gave, as anyone can
    send with any source address. The server's answers are not read."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        sock.bind((source, 0))
        port = sock.getsockname()[1]
        for n in range(count):
            uri = "sip:127.0.0.1:%d" % sip_port
            text = ("REGISTER %s SIP/2.0\r\nVia: SIP/2.0/UDP %s:%d;branch=z9hG4bK-made-up-%d\r\n"
                    "From: <sip:%s@%s>;tag=m%d\r\nTo: <sip:%s@%s>\r\nCall-ID: made-up-%d@%s\r\n"
                    "CSeq: %d REGISTER\r\nContact: <sip:%s@%s:%d>\r\nMax-Forwards: 70\r\n"
                    "Authorization: Digest username=\"%s\",realm=\"%s\",nonce=\"%032x\",uri=\"%s\","
                    "response=\"%032x\",algorithm=MD5\r\nContent-Length: 0\r\n\r\n"
                    % (uri, source, port, n, user, DOMAIN, n, user, DOMAIN, n, source, n + 1, user, source, port, user,
                       DOMAIN, n + 1, uri, n))
            sock.sendto(text.encode(), ("127.0.0.1", sip_port))
    finally:
        sock.close()


def accesslist_rows(root):
    directory = os.path.join(root, "accesslist")
    rows = {}
    for name in sorted(os.listdir(directory)) if os.path.isdir(directory) else []:
        with open(os.path.join(directory, name), errors="replace") as f:
            rows[name] = f.read()
    return rows


def subject_of(mail):
    message = email.message_from_string(mail["data"])
    return str(email.header.make_header(email.header.decode_header(message["Subject"] or "")))


def wait_for_mail(sink, subject, seconds):
    deadline = time.time() + seconds * progress_scale()
    while time.time() < deadline:
        for mail in sink.received():
            if subject_of(mail) == subject:
                return mail
        time.sleep(0.1)
    fail("no mail %r at the sink; got %r" % (subject, [subject_of(m) for m in sink.received()]))


def main(binary):
    if shutil.which("sipp") is None:
        fail("sipp is not installed (Debian package sip-tester)")
    smtp_port = free_port()
    sink = SmtpSink(smtp_port)
    with temporary_root() as root, tempfile.TemporaryDirectory(prefix="tarvelo_sipp_") as work:
        accounts = [(1, str(100 + n), "pw%d" % (100 + n)) for n in range(PHONES)]
        write_demo_accounts(root, {1: DOMAIN}, accounts)
        settings, ports = loopback_ports_settings()
        settings.update({"blacklist_period": "10000", "blacklist_expires": "30",
                         "email_smtp": "127.0.0.1:%d" % smtp_port, "email_from": "pbx@office.test",
                         "smtp_starttls": "false", "email_list_performance": ADMIN})
        # The call to a number nobody has looks for a trunk that is not there.
        with running_server(binary, root=root, ports=(settings, ports),
                            allowed=[r"has been blacklisted", r"has been blocked at the IP address",
                                     r"^Could not find a trunk \(0 trunks\)$"]) as server:
            wait_for_sip(server)
            office = free_port()
            office_registers(ports["sip"], work, office)
            sipp = Sipp(ports["sip"], work, timeout="5s", limit=30)
            sipp.run("options", office)

            # One phone of the office with a typo in its password.
            wrong_passwords(ports["sip"], work, [(OFFICE, "100", 10)])
            server.wait_for(r"^The account 100@office\.test has been blocked at the IP address 127\.0\.0\.1 for 1 "
                            r"minutes because there were 10 unsuccessful authentication attempts \(sip\)\. Other "
                            r"accounts at that address are still served\.$")
            sipp.run("register_blocked", free_port(), cid="blocked-100", **keys("100"))
            # The rest of the office goes on registering and calling.
            sipp.run("register_ok", free_port(), cid="ok-101", **keys("101", "pw101"))
            sipp.run("invite_proven", free_port(), service="999", **keys("102", "pw102"))
            sipp.run("options", office)
            rows = [r for r in accesslist_rows(root).values() if "<account>100@office.test</account>" in r]
            check(len(rows) == 1 and "<adr>127.0.0.1</adr>" in rows[0] and "<type>false</type>" in rows[0],
                  "the account's block as an accesslist row: %r" % accesslist_rows(root))
            mail = wait_for_mail(sink, "Account 100@office.test has been blocked at address 127.0.0.1", 20)
            check(mail["to"] == ["<%s>" % ADMIN], "the block's mail went to %r" % mail["to"])

            # A scan: wrong passwords for three accounts from one address.
            scanner = "127.0.0.2"
            wrong_passwords(ports["sip"], work, [(scanner, "101", 4), (scanner, "102", 3), (scanner, "103", 3)])
            server.wait_for(r"^The IP address 127\.0\.0\.2 has been blacklisted for 1 minutes because there were 10 "
                            r"unsuccessful authentication attempts \(sip\)\. Accounts tried: 101@office\.test, "
                            r"102@office\.test, 103@office\.test\.$")
            blocked = Sipp(ports["sip"], work, extra=["-i", scanner], timeout="3s", limit=30)
            p = blocked.complete("register_ok", free_port(), cid="after-scan", **keys("101", "pw101"))
            check(p.returncode != 0, "a blocked address registered")
            sipp.run("options", office)

            # Answers to nonces the server never gave guess nothing: they
            # block nobody, and the account registers from that address.
            made_up_nonces(ports["sip"], "127.0.0.7", "105", 12)
            nearby = Sipp(ports["sip"], work, extra=["-i", "127.0.0.7"], timeout="5s", limit=30)
            nearby.run("register_ok", free_port(), cid="ok-105", **keys("105", "pw105"))

            # A distributed guess: one account from three addresses blocks
            # the account at each of them, never at its owner's.
            wrong_passwords(ports["sip"], work, [("127.0.0.3", "104", 4), ("127.0.0.4", "104", 3),
                                                 ("127.0.0.5", "104", 3)])
            # While the guess is counted, a fourth address is blocked at its
            # first wrong password.
            wrong_passwords(ports["sip"], work, [("127.0.0.6", "104", 1)])
            server.wait_for(r"^The account 104@office\.test has been blocked at the IP address 127\.0\.0\.6 ")
            # The log holds what the made-up nonces caused once it holds
            # this later block.
            check(not [m for _, m in server.messages() if "105@office.test has been blocked" in m],
                  "made-up nonces blocked the account")
            for guesser in ("127.0.0.3", "127.0.0.4", "127.0.0.5"):
                server.wait_for(r"^The account 104@office\.test has been blocked at the IP address %s for 1 minutes "
                                r"because there were 10 unsuccessful authentication attempts from several addresses "
                                r"\(sip\): 127\.0\.0\.3, 127\.0\.0\.4, 127\.0\.0\.5\. The account is still "
                                r"served at every other address\.$" % re.escape(guesser))
            guessed = Sipp(ports["sip"], work, extra=["-i", "127.0.0.4"], timeout="5s", limit=30)
            guessed.run("register_blocked", free_port(), cid="guessed-104", **keys("104"))
            sipp.run("register_ok", free_port(), cid="owner-104", **keys("104", "pw104"))
            wait_for_mail(sink, "Account 104@office.test has been blocked at address 127.0.0.3", 20)

            # Blocks end by themselves: 30 seconds, looked at every 15.
            server.wait_for(r"^The block of the account 100@office\.test at the IP address 127\.0\.0\.1 "
                            r"\(accesslist row \d+\) has expired$", 60)
            sipp.run("register_ok", free_port(), cid="ok-100", **keys("100", "pw100"))

        # A start while this machine itself is blocked says so, and how to lift it.
        write_table(root, "accesslist", {1: {"adr": "127.0.0.1", "mask": "32", "type": "false", "reason": "sip",
                                             "expires": "%d.0" % int(time.time())}})
        with running_server(binary, root=root, ports=(settings, ports),
                            allowed=[r"is blocked after failed logins"]) as server:
            warning = server.wait_for(r"^Warning: the IP address 127\.0\.0\.1 \(accesslist row 1\) is blocked "
                                      r"after failed logins")
            check("delete accesslist/1.xml" in warning, "the warning says how to lift the block: %r" % warning)
    sink.close()
    print("ok")


if __name__ == "__main__":
    main(sys.argv[1])
