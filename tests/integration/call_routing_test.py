"""New calls through the real call control, on loopback: sipp as an
extension gets 100 then 401 with the domain's realm, and with its answer
to the challenge the call goes on out the dial plan to a carrier (whose 486
comes back); an extension with trusted addresses is refused 403 from
another address; a trunk known by its address is not challenged and an
unmapped DID from it is answered 404, an unknown caller is challenged as
an extension is and gets no further; a domain's
max_calls lets the next call have 503; a trunk whose CO lines are all
taken answers with its cobusy code; a Replaces naming no dialog gets 404;
an account of an unknown type 404; a speed-dial code reaches its stored
number at the carrier; the domain's emergency number goes out to the
emergency destination at its own carrier and an alert mail reaches an SMTP
sink; a "nanpa" trunk's caller reaches the extension its DID maps to, whose
phone sees the caller as +1 and the number with user=phone, with the
carrier's display name. Python callers where the exact answers count. Every wait is bounded."""

import email
import email.policy
import os
import re
import shutil
import sys
import tempfile
import time

from call_dialog_test import DialogSipp
from register_test import wait_for_sip, write_demo_accounts
from sip_ua import Caller, Carrier, header, status
from smtp_sink import SmtpSink
from tarvelo_harness import check, fail, free_port, loopback_ports_settings, progress_scale, running_server, \
    temporary_root, write_table
from trunk_calls_test import add_row, set_columns

TRUNK_ADDRESS = "127.0.0.5"
ALLOWED = [
    r"^Could not find a trunk \(\d+ trunks\)$",
    r"could not identify user for",
]


def sipp_messages(work):
    out = []
    for name in sorted(os.listdir(work)):
        if name.endswith("_messages.log"):
            with open(os.path.join(work, name), errors="replace") as f:
                text = f.read()
            for block in text.split("----------------------------------------------- ")[1:]:
                lines = block.split("\n")
                if len(lines) >= 3 and " sent" not in lines[1]:
                    out.append("\n".join(lines[2:]).strip("\n").replace("\r\n", "\n"))
    return out


def subject(mail):
    return str(email.message_from_string(mail["data"], policy=email.policy.default)["Subject"])


def final_code(caller, target, extra=""):
    final = caller.call(target, extra=extra)
    caller.close()
    return status(final) if final else None


def sipp_extension(sip_port, carrier):
    """sipp as extension 701 calling 91234: 100, then 401 with the realm
    demo.test; with its answer the call reaches the carrier, whose 486 the
    caller gets (the scenario takes 486 as a refusal)."""
    work = tempfile.mkdtemp(prefix="tarvelo_routing_")
    try:
        sipp = DialogSipp(sip_port, work, extra=["-trace_msg"], timeout="15s", limit=30)
        sipp.run("dialog_caller_refused", free_port(), service="91234", user="701", formats="0 101",
                 **{"pass": "secret701"})
        received = sipp_messages(work)
        firsts = [m.split("\n", 1)[0] for m in received]
        check(len(firsts) >= 2 and firsts[0].startswith("SIP/2.0 100 ") and firsts[1].startswith("SIP/2.0 401 "),
              "100 then 401: %r" % firsts)
        challenge = [m for m in received if m.startswith("SIP/2.0 401")][0]
        check(re.search(r'^WWW-Authenticate: Digest .*realm="demo\.test"', challenge, re.M),
              "the 401's realm:\n" + challenge)
        check(any(m.startswith("SIP/2.0 486") for m in received), "the carrier's 486 after the answer: %r" % firsts)
        check(len(carrier.wait_invites(1)) == 1, "the authenticated call did not reach the carrier")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def trunk_invite(sip_port, did, source=TRUNK_ADDRESS):
    """An INVITE from the trunk's address to a DID: its codes."""
    caller = Caller(sip_port, source=source, user="2125551234", domain="carrier.test")
    final = caller.call(did)
    caller.close()
    return caller.codes(), status(final) if final else None


def main(binary):
    if shutil.which("sipp") is None:
        fail("sipp is not installed (Debian package sip-tester)")
    carrier = Carrier("127.0.0.7", 0, final=486)
    emergency = Carrier("127.0.0.8", 0, final=486)
    smtp_port = free_port()
    sink = SmtpSink(smtp_port)
    with temporary_root() as root:
        write_demo_accounts(root)
        settings, ports = loopback_ports_settings()
        settings.update({"email_smtp": "127.0.0.1:%d" % smtp_port, "email_from": "pbx@example.com",
                         "email_list_performance": "ops@example.com", "smtp_starttls": "false"})
        sip_port = ports["sip"]
        write_table(root, "trunks", {
            1: {"name": "carrier", "domain": "1", "reg_registrar": "127.0.0.7:%d" % carrier.port},
            2: {"name": "emergency", "domain": "1", "reg_registrar": "127.0.0.8:%d" % emergency.port},
            # Known by its address; all its lines are for outgoing calls.
            3: {"name": "office", "domain": "1", "aadr": TRUNK_ADDRESS, "reg_registrar": TRUNK_ADDRESS,
                "cobusy": "486 All Lines Busy"},
        })
        write_table(root, "colines", {1: {"trunk": "3", "type": "o"}})
        write_table(root, "dial_plan", {1: {"name": "office"}})
        write_table(root, "dial_plan_entry", {
            1: {"id": "1", "preference": "5", "trunk": "2", "pattern": "112", "replacement": "112"},
            2: {"id": "1", "preference": "10", "trunk": "1", "pattern": "9*", "replacement": "0*"},
        })
        set_columns(root, "domains", 1, e911="112")
        set_columns(root, "users", 1, dial_plan="1")
        set_columns(root, "users", 2, dial_plan="1")
        set_columns(root, "users", 3, dial_plan="1")
        # 702 may call only from 127.0.0.3.
        set_columns(root, "extensions", 2, auth_adr="127.0.0.3")
        add_row(root, "users", 5, {"type": "colines", "id": "1", "alias": "5", "domain": "1"})
        add_row(root, "user_alias", 5, {"user": "5", "name": "line1", "domain": "1"})
        # An account whose type no call application serves.
        add_row(root, "users", 6, {"type": "gadgets", "id": "1", "alias": "6", "domain": "1"})
        add_row(root, "user_alias", 6, {"user": "6", "name": "750", "domain": "1"})
        write_table(root, "adrbook", {1: {"domain": "1", "speed": "*71", "number": "94242", "user": "1"}})
        with running_server(binary, root=root, ports=(settings, ports), allowed=ALLOWED) as server:
            wait_for_sip(server)
            server.wait_for(r"^Trunk 3 \(office\) is associated with the following addresses: 127\.0\.0\.5$", 20)

            sipp_extension(sip_port, carrier)

            # Trusted addresses: another source address is refused.
            caller = Caller(sip_port, source="127.0.0.4", user="702", password="secret702")
            code = final_code(caller, "91234")
            check(code == 403 and 401 not in caller.codes(), "702 from 127.0.0.4: %r" % caller.codes())

            # The trunk is not challenged; its unmapped DID is answered.
            codes, code = trunk_invite(sip_port, "4711")
            check(401 not in codes and 407 not in codes, "the trunk was challenged: %r" % codes)
            check(code == 404, "unmapped DID: %r" % codes)

            # An unknown caller gets its answer, not silence: the challenge
            # a known one gets, which no password passes.
            caller = Caller(sip_port, source="127.0.0.6", user="999", password="nothing")
            code = final_code(caller, "4711")
            check(code == 401 and caller.codes().count(401) == 2, "unknown caller: %r" % caller.codes())

            # Unknown account type.
            code = final_code(Caller(sip_port, password="secret701"), "750")
            check(code == 404, "account of an unknown type: %r" % code)

            # Replaces naming no dialog.
            code = final_code(Caller(sip_port, password="secret701"), "91234",
                              extra="Replaces: nosuchcall@x;to-tag=a;from-tag=b\r\n")
            check(code == 404, "Replaces naming no dialog: %r" % code)

            # Speed dial: *71 is 94242, which the carrier gets as 04242. The
            # address book is read in the background after the start.
            server.wait_for(r"^Table adrbook: Finished reading 1 rows$", 30)
            before = len(carrier.invites())
            code = final_code(Caller(sip_port, password="secret701"), "*71")
            invites = carrier.wait_invites(before + 1)
            check(len(invites) == before + 1 and invites[-1].startswith("INVITE sip:04242@127.0.0.7:"),
                  "speed dial at the carrier: %r (%r)" % ([i.split("\r\n")[0] for i in invites], code))

            # The emergency number: out the emergency trunk, and a mail.
            code = final_code(Caller(sip_port, password="secret701"), "112")
            invites = emergency.wait_invites(1)
            check(len(invites) == 1 and invites[0].startswith("INVITE sip:112@127.0.0.8:"),
                  "emergency call at the emergency carrier: %r (%r)" % ([i.split("\r\n")[0] for i in invites], code))
            deadline = time.time() + 15 * progress_scale()
            alerts = []
            while time.time() < deadline and not alerts:
                alerts = [m for m in sink.received() if subject(m) == "701 is calling 112!"]
                time.sleep(0.1)
            check(alerts, "no alert mail: %r" % [subject(m) for m in sink.received()])
            body = email.message_from_string(alerts[0]["data"], policy=email.policy.default).get_content()
            check(body.startswith("Account 701@demo.test is calling the emergency number 112 at "), body)
    sink.close()

    limits_and_busy_lines(binary)
    nanpa_caller_at_the_phone(binary)
    carrier.stop()
    emergency.stop()
    print("call_routing: ok")


def nanpa_caller_at_the_phone(binary):
    """A "nanpa" trunk's caller 2125551234 calls the DID its rule maps to
    extension 703: the INVITE at 703's phone (sipp, registered) shows the
    caller in global form, +12125551234;user=phone, in the trunk's domain,
    with the display name the carrier gave."""
    from extension_outcomes_test import Phone
    base = tempfile.mkdtemp(prefix="tarvelo_nanpa_")
    phone = None
    try:
        with temporary_root() as root:
            write_demo_accounts(root)
            settings, ports = loopback_ports_settings()
            sip_port = ports["sip"]
            write_table(root, "trunks", {1: {"name": "nanpa", "domain": "1", "aadr": TRUNK_ADDRESS,
                                             "reg_registrar": TRUNK_ADDRESS, "glob": "nanpa",
                                             "dial_extension": "/^\\+1212555(0)(703)$/\\2/"}})
            with running_server(binary, root=root, ports=(settings, ports), allowed=ALLOWED) as server:
                try:
                    wait_for_sip(server)
                    server.wait_for(r"^Trunk 1 \(nanpa\) is associated with the following addresses: 127\.0\.0\.5$", 20)
                    phone = Phone(base, sip_port, "703", "reg703")
                    phone.start("device_forward_target")
                    caller = Caller(sip_port, source=TRUNK_ADDRESS, user="2125551234", domain="carrier.test",
                                    display="Ann Smith")
                    final = caller.call("2125550703", seconds=10)
                    # The phone refuses with 488; the call goes on to 703's
                    # mailbox, which answers.
                    check(final is not None and status(final) == 200, "the mailbox's answer at the trunk: %r" %
                          caller.codes())
                    caller.bye(final)
                    caller.close()
                    phone.finish("nanpa caller")
                    invites = phone.received("INVITE")
                    check(invites, "the mapped DID did not ring 703")
                    shown = header(invites[0].replace("\n", "\r\n"), "From") or ""
                    check(re.match(r'^"Ann Smith" <sip:\+12125551234@demo\.test;user=phone>;tag=', shown),
                          "From at the called phone: %r" % shown)
                finally:
                    if phone:
                        phone.stop()
    finally:
        shutil.rmtree(base, ignore_errors=True)


def limits_and_busy_lines(binary):
    """max_calls 1 for the domain: a second call while the first rings
    gets 503. A trunk call while the trunk's only line is for outgoing
    calls gets the trunk's cobusy code."""
    carrier = Carrier("127.0.0.7", 0, final=0)
    try:
        with temporary_root() as root:
            write_demo_accounts(root)
            settings, ports = loopback_ports_settings()
            sip_port = ports["sip"]
            write_table(root, "trunks", {
                1: {"name": "carrier", "domain": "1", "reg_registrar": "127.0.0.7:%d" % carrier.port},
                2: {"name": "office", "domain": "1", "aadr": TRUNK_ADDRESS, "reg_registrar": TRUNK_ADDRESS,
                    "cobusy": "486 All Lines Busy"},
            })
            write_table(root, "colines", {1: {"trunk": "2", "type": "o"}})
            add_row(root, "users", 5, {"type": "colines", "id": "1", "alias": "5", "domain": "1"})
            add_row(root, "user_alias", 5, {"user": "5", "name": "line1", "domain": "1"})
            write_table(root, "dial_plan", {1: {"name": "office"}})
            write_table(root, "dial_plan_entry", {
                1: {"id": "1", "preference": "10", "trunk": "1", "pattern": "9*", "replacement": "0*"}})
            set_columns(root, "users", 1, dial_plan="1")
            set_columns(root, "domains", 1, max_calls="1")
            with running_server(binary, root=root, ports=(settings, ports), allowed=ALLOWED) as server:
                wait_for_sip(server)
                server.wait_for(r"^Trunk 2 \(office\) is associated with the following addresses: 127\.0\.0\.5$", 20)
                codes, code = trunk_invite(sip_port, "701")
                check(code == 486, "all lines busy: %r" % codes)
                first = Caller(sip_port, password="secret701")
                first.call("91234", until_final=False, seconds=2)
                check(len(carrier.wait_invites(1)) == 1, "the first call reached the carrier")
                code = final_code(Caller(sip_port, password="secret701"), "91235")
                check(code == 503, "the call over max_calls: %r" % code)
                carrier.refuse_invites(486, "Busy Here")
                final = first.call_final(5)
                first.close()
                check(final is not None and status(final) == 486, "the first call's end")
    finally:
        carrier.stop()


if __name__ == "__main__":
    main(sys.argv[1])
