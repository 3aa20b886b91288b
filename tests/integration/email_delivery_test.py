"""Mail delivery on the real server: the start mail ("PBX Start") that the
server queues in its spool reaches an SMTP sink on loopback, in plain
SMTP, through STARTTLS with AUTH PLAIN and with AUTH LOGIN (the sink's
certificate trusted through the root's certs folder, the credentials taken
from the settings and never logged); a sink that is down or refuses keeps
the mail in the spool until a later attempt delivers it; and a mail still
queued when the server stops is delivered once after the next start."""

import email
import email.policy
import os
import random
import subprocess
import sys
import time

from smtp_sink import SmtpSink
from tarvelo_harness import check, fail, free_port, loopback_ports_settings, progress_scale, running_server, \
    start_server, temporary_root, write_table

PASSWORD = "s3cr3t-Pa55"


def base_settings(smtp_port, **extra):
    """The mail settings of a test; running_server adds the ports."""
    settings = {
        "email_smtp": "127.0.0.1:%d" % smtp_port,
        "email_from": "Office PBX &lt;pbx@example.com&gt;",
        "email_list_performance": "ops@example.com;Ann Admin &lt;ann@example.com&gt;",
        "smtp_starttls": "false",
    }
    settings.update(extra)
    return settings


def wait_until(condition, seconds, what, server=None):
    deadline = time.time() + seconds * progress_scale()
    while time.time() < deadline:
        if condition():
            return
        time.sleep(0.1)
    log = "\n".join(server.log()) if server else ""
    fail("%s within %ds\n%s" % (what, seconds, log))


def spool_files(root):
    folder = os.path.join(root, "spool")
    if not os.path.isdir(folder):
        return []
    return sorted(n for n in os.listdir(folder) if n.endswith(".msg"))


def parse(mail):
    return email.message_from_string(mail["data"], policy=email.policy.default)


def check_start_mail(mail, subject="PBX Start"):
    message = parse(mail)
    check(mail["from"] == "<pbx@example.com>", "MAIL FROM %r" % mail["from"])
    check(message["Subject"] == subject, "Subject %r" % message["Subject"])
    check(str(message["From"]) == "Office PBX <pbx@example.com>", "From %r" % message["From"])
    check(message["MIME-Version"] == "1.0" and message["Date"], "headers %r" % mail["data"][:400])
    body = message.get_content()
    check(body.startswith("PBX system is started with version - "), "body %r" % body)
    # DATA ends with CRLF "." CRLF after the body's own last line end.
    raw = mail["data"].split("\r\n\r\n", 1)[1][:-2]
    check(int(message["Content-Length"]) == len(raw.encode()), "Content-Length %r %r" % (message["Content-Length"], raw))


def plain_delivery(binary):
    port = free_port()
    sink = SmtpSink(port)
    try:
        with running_server(binary, base_settings(port)) as server:
            root = server.root
            wait_until(lambda: len(sink.received()) == 2, 20, "two start mails", server)
            mails = sink.received()
            check(sorted(m["to"][0] for m in mails) == ["<ann@example.com>", "<ops@example.com>"],
                  "recipients %r" % [m["to"] for m in mails])
            for m in mails:
                check_start_mail(m)
                check(not m["tls"] and m["user"] is None, "plain, no AUTH offered")
            ann = [m for m in mails if m["to"] == ["<ann@example.com>"]][0]
            check(str(parse(ann)["To"]) == "Ann Admin <ann@example.com>", "To %r" % parse(ann)["To"])
            wait_until(lambda: spool_files(root) == [], 10, "an empty spool", server)
            server.wait_for(r"^Sucessfully sent email to ")
    finally:
        sink.close()


def make_certificate(folder):
    steps = [
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 -subj '/CN=Mail Test CA'",
        "printf 'basicConstraints=CA:FALSE\\nsubjectAltName=IP:127.0.0.1\\n' > smtp.ext",
        "openssl req -newkey rsa:2048 -nodes -keyout smtp.key -out smtp.csr -subj '/CN=127.0.0.1'",
        "openssl x509 -req -in smtp.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 10 -extfile smtp.ext "
        "-out smtp.pem",
    ]
    for step in steps:
        p = subprocess.run(step, shell=True, cwd=folder, capture_output=True, timeout=60)
        check(p.returncode == 0, "%s: %s" % (step, p.stderr.decode(errors="replace")))


def tls_delivery(binary, mechanisms, expected, trusted=True):
    port = free_port()
    with temporary_root() as root:
        make_certificate(root)
        if trusted:
            # The mail server's authority among the system's trusted certificates.
            with open(os.path.join(root, "ca.pem")) as f:
                write_table(root, "certificates", {1: {"subject": "Mail Test CA", "public": f.read(), "type": "server"}})
        sink = SmtpSink(port, os.path.join(root, "smtp.pem"), os.path.join(root, "smtp.key"), auth=mechanisms,
                        users={"pbxuser": PASSWORD})
        settings = base_settings(port, smtp_starttls="true", email_user="pbxuser", email_pass=PASSWORD,
                                 email_list_performance="ops@example.com")
        allowed = [r"not trusted", r"SMTP: Connection refused on", r"certificate"] if not trusted else []
        try:
            with running_server(binary, settings, root=root, log="9", allowed=allowed) as server:
                tls_session(server, root, sink, expected, trusted)
        finally:
            sink.close()
        log = "\n".join(server.log())
        check(PASSWORD not in log, "the password reached the log")
        plain_b64 = __import__("base64").b64encode(("\0pbxuser\0" + PASSWORD).encode()).decode()
        check(plain_b64 not in log, "the AUTH PLAIN response reached the log")


def tls_session(server, root, sink, expected, trusted):
    """The start mail over STARTTLS with the mechanism expected, or none when
    the mail server's certificate is not trusted."""
    if not trusted:
        # The sink's certificate chains to nothing the server trusts:
        # nothing is delivered and the mail stays queued.
        server.wait_for(r"Server certificate of .* is not trusted", 20)
        # Time for a delivery that must not come.
        time.sleep(1)
        check(sink.received() == [], "no mail over an untrusted TLS session")
        check(spool_files(root) != [], "the mail stays in the spool")
        return
    wait_until(lambda: len(sink.received()) == 1, 20, "the start mail over TLS", server)
    mail = sink.received()[0]
    check_start_mail(mail)
    check(mail["tls"], "the mail went through TLS")
    check(mail["user"] == "pbxuser" and mail["password"] == PASSWORD, "credentials %r" % (mail,))
    check(sink.logins == [(expected, "pbxuser", PASSWORD)], "logins %r" % sink.logins)
    wait_until(lambda: spool_files(root) == [], 10, "an empty spool", server)


def retry_delivery(binary):
    port = free_port()
    sink = None
    try:
        with running_server(binary, base_settings(port, email_list_performance="ops@example.com"),
                            allowed=[r"^SMTP: Connection refused on"]) as server:
            root = server.root
            # Nothing listens: the attempt fails, the mail stays for the next one.
            server.wait_for(r"^SMTP: Connection refused on 127\.0\.0\.1:%d" % port, 20)
            wait_until(lambda: any(not n.endswith("-00.msg") for n in spool_files(root)), 10,
                       "the renamed spool file", server)
            check(len(spool_files(root)) == 1, "one file %r" % spool_files(root))
            # A server that answers 421 (not available now) keeps it queued too.
            sink = SmtpSink(port)
            sink.greeting = "421 busy, try later"
            server.wait_for(r"^SMTP Server returned 421$", 20)
            # Time for a wrong removal of the refused mail to show.
            time.sleep(0.5)
            check(len(spool_files(root)) == 1, "still queued after 421: %r" % spool_files(root))
            sink.greeting = "220 sink.example ESMTP"
            wait_until(lambda: len(sink.received()) == 1, 30, "the retried mail", server)
            check_start_mail(sink.received()[0])
            wait_until(lambda: spool_files(root) == [], 10, "an empty spool", server)
            # Longer than the time between two attempts: no second delivery.
            time.sleep(6)
            check(len(sink.received()) == 1, "delivered once")
    finally:
        if sink:
            sink.close()


def refusals(binary):
    """A 550 to EHLO is answered with a second EHLO, after which the mail
    goes without STARTTLS or AUTH; a 550 to RCPT TO refuses the mail for
    good: it leaves the spool and is not tried again."""
    port = free_port()
    sink = SmtpSink(port, auth=["PLAIN"], users={"pbxuser": PASSWORD})
    sink.ehlo_refusals = 1
    settings = base_settings(port, email_list_performance="ops@example.com", email_user="pbxuser", email_pass=PASSWORD)
    with temporary_root() as root:
        with running_server(binary, settings, root=root) as server:
            wait_until(lambda: len(sink.received()) == 1, 20, "the mail after a second EHLO", server)
            check(sink.logins == [], "no AUTH after the second EHLO: %r" % sink.logins)
            check_start_mail(sink.received()[0])

        sink.ehlo_refusals = 0
        sink.rcpt_reply = "550 no such user"
        try:
            with running_server(binary, settings, root=root) as server:
                server.wait_for(r"^SMTP Server returned 550$", 20)
                wait_until(lambda: spool_files(root) == [], 10, "the refused mail removed", server)
                connections = sink.connections
                # Longer than the time between two attempts.
                time.sleep(6)
                check(sink.connections == connections, "a refused mail is not tried again")
                check(len(sink.received()) == 1, "nothing more delivered")
        finally:
            sink.close()


def recording_attachment(binary):
    """A queued multipart/mixed mail names a recording by its messages row;
    the mail thread sends the recording's content in its place, and then
    deletes the row (made only for the mail) with its file. The spool file
    was there before the start, as one left from an earlier run."""
    port = free_port()
    sink = SmtpSink(port)
    wav = bytes(random.Random(7).getrandbits(8) for _ in range(5000))
    with temporary_root() as root:
        os.makedirs(os.path.join(root, "recordings"))
        with open(os.path.join(root, "recordings", "m1.wav"), "wb") as f:
            f.write(wav)
        write_table(root, "messages", {1: {"filename": "recordings/m1.wav", "type": "email"}})
        os.makedirs(os.path.join(root, "spool"))
        body = ("This is a multi-part message in MIME format.\r\n\r\n--b-x\r\nContent-Type: text/plain\r\n\r\n"
                "hello\r\n--b-x\r\nContent-Type: audio/wav; name=\"m1.wav\"\r\nContent-Transfer-Encoding: base64\r\n"
                "\r\n1\r\n--b-x--\r\n")
        with open(os.path.join(root, "spool", "0000001-00.msg"), "w", newline="") as f:
            f.write("From: <pbx@example.com>\r\nTo: <vm@example.com>\r\nSubject: Voice message\r\n"
                    "Content-Type: multipart/mixed; boundary=\"b-x\"\r\n\r\n" + body)
        with open(os.path.join(root, "spool", "index.txt"), "w") as f:
            f.write("1")
        # The start mail wakes the mail thread, which then works through the spool.
        try:
            with running_server(binary, base_settings(port, email_list_performance="ops@example.com"),
                                root=root) as server:
                recorded_mail(server, root, sink, wav)
        finally:
            sink.close()


def recorded_mail(server, root, sink, wav):
    """The voice message mail with the recording in place of its row."""
    wait_until(lambda: len(sink.received()) == 2, 20, "the voice message mail and the start mail", server)
    mails = [m for m in sink.received() if m["to"] == ["<vm@example.com>"]]
    check(len(mails) == 1, "to %r" % [m["to"] for m in sink.received()])
    mail = mails[0]
    message = parse(mail)
    parts = list(message.iter_parts())
    check(len(parts) == 2, "two parts %r" % mail["data"][:600])
    check(parts[0].get_content().strip() == "hello", "text part %r" % parts[0].get_content())
    check(parts[1].get_payload(decode=True) == wav, "the recording in place of its row id")
    lines = parts[1].get_payload().split("\r\n")
    check(max(len(x) for x in lines) == 72, "72 characters a base64 line")
    wait_until(lambda: not os.path.exists(os.path.join(root, "recordings", "m1.wav")), 10,
               "the mailed recording removed", server)
    check(spool_files(root) == [], "an empty spool")


def restart_delivery(binary):
    port = free_port()
    with temporary_root() as root:
        # First run: the sink is down, so the first start mail stays queued.
        settings, _ = loopback_ports_settings()
        settings.update(base_settings(port, sys_name="First", email_list_performance="ops@example.com"))
        server = start_server(binary, root, settings)
        try:
            server.wait_for(r"^SMTP: Connection refused on", 20)
        finally:
            server.stop()
        check(len(spool_files(root)) == 1, "queued at the stop: %r" % spool_files(root))
        # Second run with the sink up: the old mail and the new start mail, each once.
        sink = SmtpSink(port)
        try:
            with running_server(binary, base_settings(port, sys_name="Second", email_list_performance="ops@example.com"),
                                root=root) as server:
                wait_until(lambda: len(sink.received()) >= 2, 20, "both start mails", server)
                # Time for a third mail, which must not come.
                time.sleep(2)
                subjects = sorted(parse(m)["Subject"] for m in sink.received())
                check(subjects == ["First: PBX Start", "Second: PBX Start"], "subjects %r" % subjects)
                check(spool_files(root) == [], "an empty spool %r" % spool_files(root))
        finally:
            sink.close()


def main():
    binary = sys.argv[1]
    plain_delivery(binary)
    tls_delivery(binary, ["CRAM-MD5", "LOGIN", "PLAIN"], "PLAIN")
    tls_delivery(binary, ["LOGIN"], "LOGIN")
    tls_delivery(binary, ["PLAIN"], "PLAIN", trusted=False)
    retry_delivery(binary)
    refusals(binary)
    recording_attachment(binary)
    restart_delivery(binary)
    print("PASS")


if __name__ == "__main__":
    main()
