"""Calls from an extension out through the dial plan to carriers on
loopback, with the real call control: "9*" becomes "0*" at the carrier
as sip:0...@<registrar>;user=phone; the trunk's header templates give From
(escaped quotes of the display name), To, P-Asserted-Identity,
P-Preferred-Identity, Remote-Party-ID, Privacy: id and P-Charging-Vector;
a caller asking for privacy leaves with the anonymous From; a deny entry
answers 403; a disabled trunk and a registering trunk that is not
registered are skipped; the carrier's 486 reaches the caller; a call
taking a CO line seizes it (the line's row names the leg, and the line's
marking is in the Request-URI) and frees it when the caller cancels
before the carrier rings (the caller gets 200 and 487, the carrier a
CANCEL). The caller is a
python UA answering the digest challenge, the carriers python sockets on
127.0.0.7 to 127.0.0.9. Every wait is bounded."""

import os
import re
import sys
import time

from register_test import wait_for_sip, write_demo_accounts
from sip_ua import Caller, Carrier, header, status
from tarvelo_harness import check, check_log, fail, loopback_ports_settings, start_server, temporary_root, \
    write_table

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
    deadline = time.time() + seconds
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
        settings, ports = loopback_ports_settings()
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
        server = start_server(binary, root, settings, log="7")
        try:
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
        finally:
            server.stop()
        check_log(server, ALLOWED)

    co_line(binary)
    for c in (carrier, disabled, unregistered):
        c.stop()
    print("trunk_calls: ok")


def co_line(binary):
    """A call out a trunk with one CO line seizes the line for its leg,
    the line's marking goes into the Request-URI, and the line is free
    again after the caller cancels."""
    carrier = Carrier("127.0.0.7", 0, final=0)
    try:
        with temporary_root() as root:
            write_demo_accounts(root)
            settings, ports = loopback_ports_settings()
            write_table(root, "trunks", {1: {"name": "carrier", "domain": "1",
                                             "reg_registrar": "127.0.0.7:%d" % carrier.port}})
            write_table(root, "dial_plan", {1: {"name": "office"}})
            write_table(root, "dial_plan_entry", {
                1: {"id": "1", "preference": "10", "trunk": "1", "pattern": "9*", "replacement": "0*"}})
            set_columns(root, "users", 1, dial_plan="1")
            # The line and its account, next to the extensions.
            write_table(root, "colines", {1: {"trunk": "1", "type": "o", "on": "line", "ov": "1"}})
            add_row(root, "users", 5, {"type": "colines", "id": "1", "alias": "5", "domain": "1"})
            add_row(root, "user_alias", 5, {"user": "5", "name": "line1", "domain": "1"})
            server = start_server(binary, root, settings, log="7")
            try:
                wait_for_sip(server)
                caller = Caller(ports["sip"], user="701", password="secret701")
                caller.call("91234", until_final=False, seconds=3)
                invites = carrier.wait_invites(1)
                check(len(invites) == 1, "the call reached the carrier: %r" % caller.codes())
                request_uri = invites[0].split("\r\n", 1)[0]
                check(";line=1" in request_uri, "the line's marking in the Request-URI: %r" % request_uri)
                wait_until(lambda: row_columns(root, "colines", 1).get("leg"), 5,
                           "the CO line is not seized: %r" % row_columns(root, "colines", 1))
                # The caller gives up before the carrier rings: 200 and 487
                # for it, a CANCEL for the carrier.
                caller.cancel()
                final = caller.call_final(5)
                check(final is not None and status(final) == 487 and 200 in caller.codes(),
                      "the cancelled call: %r" % caller.codes())
                deadline = time.time() + 5
                while time.time() < deadline and not [r for r in carrier.requests if r.startswith("CANCEL ")]:
                    time.sleep(0.05)
                check([r for r in carrier.requests if r.startswith("CANCEL ")], "no CANCEL reached the carrier")
                wait_until(lambda: not row_columns(root, "colines", 1).get("leg"), 10,
                           "the CO line stays seized after the call: %r" % row_columns(root, "colines", 1))
                caller.close()
            finally:
                server.stop()
            check_log(server, ALLOWED)
    finally:
        carrier.stop()


if __name__ == "__main__":
    main(sys.argv[1])
