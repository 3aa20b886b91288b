"""A scheduled conference of the real server: two seconds after the start
the probe books room 750 for extension 701 from 10 to 30 s later, inviting
701's own address, extensions 702 and 703 and an outside address. Each
address gets an invitation whose text/calendar part (method REQUEST)
python3-icalendar parses: DTSTART and DTEND in UTC at the booked times,
the organiser an ATTENDEE with ROLE=CHAIR, a UID of 32 upper-case
hexadecimal digits, CRLF lines of at most 75 octets. The booking goes
pending, underway and expired on the keep-alive ticks, and the two
extensions' phones (python sockets that register) are called at the
start, one tick (15 s) apart: the keep-alive timer places one due call a
run, and after its first run it runs on the quarter minutes. Every wait is bounded."""

import email
import email.policy
import os
import re
import sys
import time

import icalendar

from aiosmtpd_sink import AiosmtpdSink
from cdr_calls_test import table_rows
from mail_templates_test import settings_for
from register_test import wait_for_sip, write_demo_accounts
from tarvelo_harness import check, fail, free_port, progress_scale, running_server, temporary_root, write_table
from trunk_calls_test import add_row, set_columns
from voicemail_test import wait_until
from wakeup_test import Phone

INVITEES = "boss@example.com;702;703;guest@example.com"
ADDRESSES = {"<boss@example.com>", "<u702@example.com>", "<guest@example.com>"}


def write_accounts(root):
    write_demo_accounts(root)
    set_columns(root, "extensions", 1, tz="GMT", email_address="Boss &lt;boss@example.com&gt;")
    set_columns(root, "extensions", 2, email_address="u702@example.com")
    set_columns(root, "domains", 1, email_from="pbx@example.com")
    # The room is account 5, after the demo's four extensions.
    add_row(root, "users", 5, {"alias": 5, "domain": 1, "type": "conferences", "id": 1})
    add_row(root, "user_alias", 5, {"user": 5, "domain": 1, "name": "750"})
    write_table(root, "conferences", {1: {"name": "Board room", "type": "scheduled", "length": "4"}})


def schedule(root):
    rows = list(table_rows(root, "schedules").values())
    return rows[0] if rows else None


def check_invitation(mail, row, organizer="boss@example.com", summary="Budget, 2027"):
    """The mail's text/calendar REQUEST as python3-icalendar reads it: the
    booked times in UTC, the organiser chairing, the UID and the summary."""
    message = email.message_from_string(mail["data"], policy=email.policy.default)
    check(message.get_content_type() == "text/calendar", "content type %r" % message.get_content_type())
    check(message.get_param("method") == "REQUEST", "method %r" % message.get_param("method"))
    raw = message.get_payload(decode=True)
    for line in raw.split(b"\r\n")[:-1]:
        check(b"\n" not in line and len(line) <= 75, "a calendar line: %r" % line)
    calendar = icalendar.Calendar.from_ical(raw)
    events = [c for c in calendar.walk() if c.name == "VEVENT"]
    check(len(events) == 1, "one event: %r" % events)
    event = events[0]
    for name, column in (("DTSTART", "start"), ("DTEND", "end")):
        when = event.decoded(name)
        check(when.utcoffset() is not None and when.utcoffset().total_seconds() == 0, "%s in UTC" % name)
        check(int(when.timestamp()) == int(row[column]), "%s %s, booked %s" % (name, when, row[column]))
    check(str(event["ORGANIZER"]).lower() == "mailto:" + organizer, "organizer %r" % event["ORGANIZER"])
    attendees = event["ATTENDEE"] if isinstance(event["ATTENDEE"], list) else [event["ATTENDEE"]]
    chair = [a for a in attendees if str(a).lower() == "mailto:" + organizer]
    check(chair and chair[0].params.get("ROLE") == "CHAIR", "the organiser chairs: %r" % attendees)
    check(re.fullmatch(r"[0-9A-F]{32}", str(event["UID"])), "UID %r" % event["UID"])
    check(summary in str(event["SUMMARY"]), "summary %r" % event["SUMMARY"])


def main(binary):
    # The booking's end on the same day as its start.
    if time.gmtime().tm_hour == 23 and time.gmtime().tm_min == 59:
        time.sleep(61 - time.gmtime().tm_sec)
    port = free_port()
    sink = AiosmtpdSink(port)
    phones = [Phone("127.0.0.11", "702", "secret702"), Phone("127.0.0.12", "703", "secret703")]
    try:
        with temporary_root() as root:
            write_accounts(root)
            settings, ports = settings_for(port)
            with running_server(binary, root=root, ports=(settings, ports),
                                environment=dict(os.environ, TARVELO_PROBE_INVITEES=INVITEES),
                                allowed=[r"^Could not find a trunk"]) as server:
                wait_for_sip(server)
                for phone in phones:
                    phone.register(ports["sip"])
                server.wait_for(r"^Probe: booked schedule [1-9]", 15)
                row = schedule(root)
                check(row is not None and row.get("status") == "pending", "the booking: %r" % row)
                def invitations():
                    found = [m for m in sink.received() if "text/calendar" in m["data"]]
                    return len(found) >= 3 and found

                mails = wait_until("three invitations", invitations, 15)
                check({m["to"][0] for m in mails} == ADDRESSES, "invited: %r" % [m["to"] for m in mails])
                for m in mails:
                    check_invitation(m, row)
                wait_until("the conference underway", lambda: (schedule(root) or {}).get("status") == "underway", 40)
                rung = {}
                deadline = time.time() + 40 * progress_scale()
                while len(rung) < 2 and time.time() < deadline:
                    for phone in phones:
                        if phone.user not in rung and phone.wait_invites(1, 0.05):
                            # When the INVITE came, not when it was seen: on a
                            # loaded machine both may be seen at once.
                            rung[phone.user] = phone.first_invite_time()
                check(len(rung) == 2, "both invitees called: %r" % rung)
                gap = rung["703"] - rung["702"]
                check(10 <= gap <= 20 * progress_scale(), "the invitees are called one tick apart: %.1f s" % gap)
                wait_until("the conference expired", lambda: (schedule(root) or {}).get("status") == "expired", 30)
    finally:
        for phone in phones:
            phone.stop()
        sink.close()
    print("conference_schedule: ok")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        fail("usage: conference_schedule_test.py BINARY")
    main(sys.argv[1])
