"""Calls from an extension out through the dial plan to carriers on
loopback, with the real call control: "9*" becomes "0*" at the carrier
as sip:0...@<registrar>;user=phone; the trunk's header templates give From
(escaped quotes of the display name), To, P-Asserted-Identity,
P-Preferred-Identity, Remote-Party-ID, Privacy: id and P-Charging-Vector;
a caller asking for privacy leaves with the anonymous From; a deny entry
answers 403; a disabled trunk and a registering trunk that is not
registered are skipped; the carrier's 486 reaches the caller; a call
taking a CO line seizes it (the line's row names the leg, and the line's
marking is in the Request-URI), a call while the line is taken is
refused with the trunk's allocation mail at an SMTP sink, and the line is
free when the caller cancels before the carrier rings (the caller gets
200 and 487, the carrier a CANCEL); a 503 under only_5xx fails over to
the next trunk, a 486 under except_busy reaches the caller, and the one
failover is mailed once. The caller is a python UA answering the digest
challenge, the carriers python sockets on 127.0.0.7 to 127.0.0.9. Every
wait is bounded."""

import email
import email.policy
import os
import re
import sys
import time

from register_test import wait_for_sip, write_demo_accounts
from sip_ua import Caller, Carrier, header, status
from smtp_sink import SmtpSink
from tarvelo_harness import (TIME_SCALE, check, fail, free_port, progress_scale, running_server, temporary_root,
                             write_table)

ALLOWED = [r"^Could not find a trunk \(\d+ trunks\)$",
           # The unregistered trunk's carrier never answers its REGISTER.
           r"^Registration on trunk 3 \(unregistered\)", r"^Trunk status unregistered \(3\) changed"]


def row_columns(root, table, number):
    with open(os.path.join(root, table, "%d.xml" % number)) as f:
        return dict(re.findall(r"<([a-z_]+)>([^<]*)</\1>", f.read()))


def set_columns(root, table, number, **columns):
    path = os.path.join(root, table, "%d.xml" % number)
    with open(path) as f:
        text = f.read()
    text = text.replace("</row>", "".join("<%s>%s</%s>" % (k, v, k) for k, v in columns.items()) + "</row>")
    with open(path, "w", newline="") as f:
        f.write(text)


def add_row(root, table, number, columns):
    """One more row file in the table's directory, the next row number after it."""
    body = "".join("<%s>%s</%s>" % (k, v, k) for k, v in columns.items())
    with open(os.path.join(root, table, "%d.xml" % number), "w", newline="") as f:
        f.write('<?xml version="1.0" encoding="utf-8"?>\r\n<row>' + body + "</row>")
    with open(os.path.join(root, table, "index.txt"), "w") as f:
        f.write(str(number + 1))


def wait_until(condition, seconds, what):
    deadline = time.time() + seconds * progress_scale()
    while time.time() < deadline:
        if condition():
            return
        time.sleep(0.05)
    fail(what)


def main(binary):
    carrier = Carrier("127.0.0.7", 0, final=486)
    disabled = Carrier("127.0.0.8", 0, final=486)
    unregistered = Carrier("127.0.0.9", 0, final=486, answer_others=False)
    with temporary_root() as root:
        write_demo_accounts(root, first_name='Ann "A"')
        templates = {"hppi": "{from}", "hrpi": "{from};party=calling;screen=yes", "hpr": "id",
                     "hcv": "icid-value={icid-value};orig-ioi={domain}", "icid": "c1"}
        write_table(root, "trunks", {
            1: dict({"name": "carrier", "domain": "1", "reg_registrar": "127.0.0.7:%d" % carrier.port}, **templates),
            2: {"name": "disabled", "domain": "1", "dis": "true", "reg_registrar": "127.0.0.8:%d" % disabled.port},
            3: {"name": "unregistered", "domain": "1", "type": "register", "reg_account": "acct",
                "reg_registrar": "127.0.0.9:%d" % unregistered.port},
        })
        write_table(root, "dial_plan", {1: {"name": "office"}})
        write_table(root, "dial_plan_entry", {
            1: {"id": "1", "preference": "1", "trunk": "-", "pattern": "8*", "replacement": ""},
            2: {"id": "1", "preference": "2", "trunk": "2", "pattern": "9*", "replacement": "0*"},
            3: {"id": "1", "preference": "3", "trunk": "3", "pattern": "9*", "replacement": "0*"},
            4: {"id": "1", "preference": "10", "trunk": "1", "pattern": "9*", "replacement": "0*"},
        })
        set_columns(root, "users", 1, dial_plan="1")
        with running_server(binary, root=root, log="7", allowed=ALLOWED) as server:
            ports = server.ports
            wait_for_sip(server)

            # Out through the carrier, every template filled in.
            caller = Caller(ports["sip"], user="701", password="secret701")
            final = caller.call("91234")
            check(final is not None and status(final) == 486,
                  "the carrier's 486 reaches the caller: %r" % caller.codes())
            caller.close()
            invites = carrier.wait_invites(1)
            check(len(invites) == 1, "one INVITE at the carrier, got %d" % len(invites))
            invite = invites[0]
            request_uri = invite.split("\r\n", 1)[0]
            check(request_uri == "INVITE sip:01234@127.0.0.7:%d;user=phone SIP/2.0" % carrier.port,
                  "Request-URI: %r" % request_uri)
            expected = {
                "From": r'^"Ann \\"A\\" 701" <sip:701@demo\.test;user=phone>;tag=\S+$',
                "To": r"^<sip:91234@demo\.test;user=phone>$",
                "P-Asserted-Identity": r'^"Ann \\"A\\" 701" <sip:701@demo\.test>$',
                "P-Preferred-Identity": r'^"Ann \\"A\\" 701" <sip:701@demo\.test;user=phone>$',
                "Remote-Party-ID": r'^"Ann \\"A\\" 701" <sip:701@demo\.test;user=phone>;party=calling;screen=yes$',
                "Privacy": r"^id$",
                "P-Charging-Vector": r"^icid-value=c1;orig-ioi=demo\.test$",
            }
            for name, pattern in expected.items():
                value = header(invite, name)
                check(value is not None and re.match(pattern, value), "%s at the carrier: %r\n%s" % (name, value,
                                                                                                  invite))
            check(not disabled.invites() and not unregistered.invites(),
                  "a disabled or unregistered trunk got the call")

            # The caller asks for privacy: the anonymous From.
            caller = Caller(ports["sip"], user="701", password="secret701")
            final = caller.call("95678", extra="Privacy: id\r\n")
            check(final is not None and status(final) == 486, "private call: %r" % caller.codes())
            caller.close()
            invites = carrier.wait_invites(2)
            check(len(invites) == 2, "the private call reached the carrier")
            check(re.match(r'^"Anonymous" <sip:anonymous@anonymous\.invalid>;tag=', header(invites[1], "From") or ""),
                  "anonymous From: %r" % header(invites[1], "From"))

            # A deny entry.
            caller = Caller(ports["sip"], user="701", password="secret701")
            final = caller.call("8123")
            check(final is not None and status(final) == 403, "deny entry: %r" % caller.codes())
            caller.close()
            check(len(carrier.invites()) == 2, "a denied call reached the carrier")

    office_trunk(binary)
    co_line(binary)
    failover(binary)
    for c in (carrier, disabled, unregistered):
        c.stop()
    print("trunk_calls: ok")


def mail_subject(mail):
    return str(email.message_from_string(mail["data"], policy=email.policy.default)["Subject"])


def mail_settings(settings, smtp_port):
    """Administrator mail of every kind to ops@example.com through the sink."""
    settings.update({"email_smtp": "127.0.0.1:%d" % smtp_port, "email_from": "pbx@example.com",
                     "email_list_performance": "ops@example.com", "smtp_starttls": "false"})


def wait_mails(sink, wanted, seconds):
    """The sink's mails whose subject wanted() accepts, once there is one
    and a moment has passed for more to follow."""
    deadline = time.time() + seconds * progress_scale()
    while time.time() < deadline and not [m for m in sink.received() if wanted(mail_subject(m))]:
        time.sleep(0.1)
    time.sleep(0.5 * TIME_SCALE)
    return [m for m in sink.received() if wanted(mail_subject(m))]


def co_line(binary):
    """A call out a trunk with one CO line seizes the line for its leg,
    the line's marking goes into the Request-URI; a second call while the
    line is taken does not reach the carrier and the trunk's allocation
    mail reaches the SMTP sink; the line is free again after the first
    caller cancels."""
    carrier = Carrier("127.0.0.7", 0, final=0)
    smtp_port = free_port()
    sink = SmtpSink(smtp_port)
    try:
        with temporary_root() as root:
            write_demo_accounts(root)
            settings = {}
            mail_settings(settings, smtp_port)
            write_table(root, "trunks", {1: {"name": "carrier", "domain": "1", "send_email": "true",
                                             "reg_registrar": "127.0.0.7:%d" % carrier.port}})
            write_table(root, "dial_plan", {1: {"name": "office"}})
            write_table(root, "dial_plan_entry", {
                1: {"id": "1", "preference": "10", "trunk": "1", "pattern": "9*", "replacement": "0*"}})
            set_columns(root, "users", 1, dial_plan="1")
            set_columns(root, "users", 2, dial_plan="1")
            # The line and its account, next to the extensions.
            write_table(root, "colines", {1: {"trunk": "1", "type": "o", "on": "line", "ov": "1"}})
            add_row(root, "users", 5, {"type": "colines", "id": "1", "alias": "5", "domain": "1"})
            add_row(root, "user_alias", 5, {"user": "5", "name": "line1", "domain": "1"})
            with running_server(binary, settings, root=root, log="7", allowed=ALLOWED) as server:
                ports = server.ports
                wait_for_sip(server)
                caller = Caller(ports["sip"], user="701", password="secret701")
                caller.call("91234", until_final=False, seconds=3)
                invites = carrier.wait_invites(1)
                check(len(invites) == 1, "the call reached the carrier: %r" % caller.codes())
                request_uri = invites[0].split("\r\n", 1)[0]
                check(";line=1" in request_uri, "the line's marking in the Request-URI: %r" % request_uri)
                wait_until(lambda: row_columns(root, "colines", 1).get("leg"), 5,
                           "the CO line is not seized: %r" % row_columns(root, "colines", 1))

                # All lines busy: the second call is refused here and mailed.
                second = Caller(ports["sip"], user="702", password="secret702")
                final = second.call("95678", seconds=8)
                second.close()
                check(final is not None and status(final) >= 400, "the call without a free line: %r" %
                      second.codes())
                check(len(carrier.calls()) == 1, "a call without a free line reached the carrier")
                busy = wait_mails(sink, lambda subject: subject == "CO-line allocation failed on trunk carrier", 10)
                check(busy, "no allocation mail: %r" % [mail_subject(m) for m in sink.received()])
                body = email.message_from_string(busy[0]["data"], policy=email.policy.default).get_content()
                check("All lines line1:o are busy." in body and "ops@example.com" in " ".join(busy[0]["to"]),
                      "the allocation mail: %r to %r" % (body, busy[0]["to"]))

                # The caller gives up before the carrier rings: 200 and 487
                # for it, a CANCEL for the carrier.
                caller.cancel()
                final = caller.call_final(5)
                check(final is not None and status(final) == 487 and 200 in caller.codes(),
                      "the cancelled call: %r" % caller.codes())
                wait_until(lambda: [r for r in carrier.requests if r.startswith("CANCEL ")], 5,
                           "no CANCEL reached the carrier")
                wait_until(lambda: not row_columns(root, "colines", 1).get("leg"), 10,
                           "the CO line stays seized after the call: %r" % row_columns(root, "colines", 1))
                caller.close()
    finally:
        carrier.stop()
        sink.close()


def office_trunk(binary):
    """The gateway trunk of the README's office steps, its columns as the
    trunk forms write them (the add form's header defaults, then the
    editor's associated address, extension and From template): 701's call
    to 0301234 reaches the carrier with 701's number in From."""
    carrier = Carrier("127.0.0.10", 0, final=486)
    try:
        with temporary_root() as root:
            write_demo_accounts(root)
            write_table(root, "trunks", {1: {
                "name": "Carrier", "domain": "1", "type": "gateway", "reg_registrar": "127.0.0.10:%d" % carrier.port,
                "hru": "{request-uri}", "ht": "{request-uri}", "hf": "{from}", "aadr": "127.0.0.10",
                "dial_extension": "800"}})
            write_table(root, "dial_plan", {1: {"name": "Office", "domain": "1"}})
            write_table(root, "dial_plan_entry", {
                1: {"id": "1", "preference": "10", "trunk": "1", "pattern": "0*", "replacement": "0*"}})
            set_columns(root, "users", 1, dial_plan="1")
            with running_server(binary, root=root, allowed=ALLOWED) as server:
                ports = server.ports
                wait_for_sip(server)
                user = "701"
                count = len(carrier.invites())
                caller = Caller(ports["sip"], user="701", password="secret701")
                final = caller.call("0301234")
                check(final is not None and status(final) == 486, "the carrier's 486: %r" % caller.codes())
                caller.close()
                invites = carrier.wait_invites(count + 1)
                check(len(invites) == count + 1, "the call reached the carrier")
                sent = header(invites[-1], "From") or ""
                check(re.match(r'^.*<sip:%s@demo\.test;user=phone>;tag=\S+$' % re.escape(user), sent),
                      "From carries the caller's number %s: %r" % (user, sent))
    finally:
        carrier.stop()


def failover(binary):
    """Three trunks in the plan for 9*: the first (only_5xx) answers 503,
    so the call moves to the second (except_busy), whose 486 reaches the
    caller without trying the third (always); the one failover is mailed
    once, naming the first trunk and the code."""
    carriers = [Carrier("127.0.0.7", 0, final=503, reason="Service Unavailable"),
                Carrier("127.0.0.8", 0, final=486, reason="Busy Here"),
                Carrier("127.0.0.9", 0, final=486, reason="Busy Here")]
    smtp_port = free_port()
    sink = SmtpSink(smtp_port)
    try:
        with temporary_root() as root:
            write_demo_accounts(root)
            settings = {}
            mail_settings(settings, smtp_port)
            policies = ("only_5xx", "except_busy", "always")
            write_table(root, "trunks", {
                n + 1: {"name": "trunk%d" % (n + 1), "domain": "1", "failover": policy,
                        "reg_registrar": "%s:%d" % (carriers[n].address, carriers[n].port)}
                for n, policy in enumerate(policies)})
            write_table(root, "dial_plan", {1: {"name": "office"}})
            write_table(root, "dial_plan_entry", {
                n: {"id": "1", "preference": str(10 * n), "trunk": str(n), "pattern": "9*", "replacement": "0*"}
                for n in (1, 2, 3)})
            set_columns(root, "users", 1, dial_plan="1")
            with running_server(binary, settings, root=root, log="7", allowed=ALLOWED) as server:
                ports = server.ports
                wait_for_sip(server)
                caller = Caller(ports["sip"], user="701", password="secret701")
                final = caller.call("91234", seconds=10)
                caller.close()
                check(final is not None and status(final) == 486, "the second carrier's 486 at the caller: %r" %
                      caller.codes())
                counts = [len(c.wait_invites(1, 2)) for c in carriers[:2]] + [len(carriers[2].invites())]
                check(counts == [1, 1, 0], "INVITEs at the three carriers: %r" % counts)
                check(carriers[1].invites()[0].startswith("INVITE sip:01234@127.0.0.8:"),
                      "Request-URI at the second carrier: %r" % carriers[1].invites()[0].split("\r\n", 1)[0])
                mails = wait_mails(sink, lambda subject: "trunk" in subject and "@demo.test" in subject, 10)
                subjects = [mail_subject(m) for m in mails]
                check(len(mails) == 1 and "trunk1@demo.test" in subjects[0] and subjects[0].endswith(" 503"),
                      "failover mails: %r" % subjects)
    finally:
        for c in carriers:
            c.stop()
        sink.close()


if __name__ == "__main__":
    main(sys.argv[1])
