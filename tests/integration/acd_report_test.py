"""The daily statistics mail of an agent group, from the real server's own
daily job. That job wakes every quarter of an hour and mails a group its
report at the group's `cdr_time`; the server runs under libfaketime with
its clock starting shortly before 12:30 (UTC) of today, so the job's
12:30 wake-up comes during the test. The day of group 600 is scripted:
call records stored earlier that day (agent 41 talked 65 s with 10 s on
hold, agent 42 took a call without talking, a caller hung up while
waiting, one record ended by "soap"), two calls of the day before that
the report must leave out (one ended after midnight), and the agents'
logged-in periods; then two calls
through the server: one that agent 42 (a sipp phone) answers and talks,
one whose caller hangs up while 42 rings. The mail reaching the aiosmtpd
sink must give the counts, the totals and averages, the agents' rows with
their logged-in periods and the call rows of that day. Every wait is
bounded."""

import datetime
import email
import email.policy
import os
import re
import sys
import time

from aiosmtpd_sink import AiosmtpdSink
from call_control_test import wait_until
from extension_outcomes_test import bye, place
from group_calls_test import run_with_phones, write_group_accounts
from received_media_test import write_phone_pcap
from tarvelo_harness import TIME_SCALE, check, fail, free_port, write_binary_table, write_table
from trunk_calls_test import mail_settings, set_columns

NAMES = ["40", "41", "42"]
GROUP_ACCOUNT = len(NAMES) + 1
FAKETIME = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1"
ALLOWED = [r"^Could not find a trunk \(\d+ trunks\)$"]
# What libfaketime makes for each process it runs in, named by the
# process's id. It removes them only when the process ends through exit,
# which the server's quick stop skips.
FAKETIME_FILES = re.compile(r"^(?:faketime_shm_|sem\.faketime_sem_)(\d+)$")


def faketime_files():
    """libfaketime's files in /dev/shm: name -> the id of their process."""
    try:
        names = os.listdir("/dev/shm")
    except OSError:
        return {}
    found = {}
    for name in names:
        m = FAKETIME_FILES.match(name)
        if m:
            found[name] = int(m.group(1))
    return found


def remove_faketime_files(before):
    """Removes the files of this run's processes that have ended."""
    for name, pid in faketime_files().items():
        if name not in before and not os.path.exists("/proc/%d" % pid):
            try:
                os.remove(os.path.join("/dev/shm", name))
            except OSError:
                pass


def utc(day, hh, mm, ss=0):
    return int(datetime.datetime(day.year, day.month, day.day, hh, mm, ss, tzinfo=datetime.timezone.utc).timestamp())


def stored_day(root, day):
    """The records and logged-in periods before the server starts: user ids
    41 = 2, 42 = 3, the group 4."""
    def record(start, agent, di=0, dr=0, dt=0, dh=0, reason=""):
        return {"u": str(GROUP_ACCOUNT), "e": str(agent) if agent else "", "f": "\"Caller\" <sip:40@localhost>",
                "t": "<sip:600@localhost>", "s": "%d.0" % start, "di": str(di), "dr": str(dr), "dt": str(dt),
                "dh": str(dh), "r": reason}
    yesterday = day - datetime.timedelta(days=1)
    # A record's time is when the call ended; the report counts and shows a
    # call by when it began.
    write_binary_table(root, "cdri", {
        1: record(utc(yesterday, 23, 50), 2, dt=60000),
        2: record(utc(day, 0, 0, 30), 2, dt=60000),  # began yesterday
        3: record(utc(day, 9, 0), 2, di=4000, dr=3000, dt=65000, dh=10000),
        4: record(utc(day, 9, 10), 3, di=2500, dr=1400),
        5: record(utc(day, 10, 0), 0, di=30000, reason="hw"),
        6: record(utc(day, 10, 5), 0, di=5000, reason="soap"),
    })
    write_table(root, "login", {
        1: {"e": "2", "g": str(GROUP_ACCOUNT), "s": "%d.0" % utc(day, 8, 0), "n": "%d.0" % utc(day, 12, 0),
            "r": "logout"},
        2: {"e": "3", "g": str(GROUP_ACCOUNT), "s": "%d.0" % utc(day, 9, 0)},
    })


def seconds_of(duration):
    """An acd duration text (mm:ss or h:mm:ss, empty for 0) in seconds."""
    total = 0
    for part in duration.split(":") if duration else []:
        total = total * 60 + int(part)
    return total


def figures(html):
    """The report's label and value cells, and its agent and call rows as
    lists of cell texts."""
    values = (re.findall(r'font-weight:bold;width:35%;vertical-align:top;">([^<]*)</td>'
                             r'<td style="[^"]*">([^<]*)</td>', html))
    rows = [("normal" in attributes, re.findall(r"<td[^>]*>([^<]*)</td>", cells))
            for attributes, cells in re.findall(r"<tr([^>]*)>((?:<td[^>]*>[^<]*</td>)+)</tr>", html)]
    # The agents' rows are highlighted, the call rows plain.
    return values, [r for normal, r in rows if normal], [r for normal, r in rows if not normal and len(r) in (6, 8)]


def report_mail(smtp, seconds):
    deadline = time.time() + seconds
    while time.time() < deadline:
        for mail in smtp.received():
            if "<queue@example.com>" in mail["to"]:
                return mail
        time.sleep(0.2)
    fail("no report mail to queue@example.com: %r" % [m["to"] for m in smtp.received()])


def scripted_calls(sip_port, phones, server):
    """42 answers and talks two seconds; then a caller hangs up while 42
    rings."""
    phones["42"].start("device_answers_media")
    code, reason, caller, answer = place(sip_port, "600")
    try:
        check(code == 200, "600 answers in the queue: %d %s" % (code, reason))
        caller._ack(answer)
        wait_until(lambda: any(m == "ACD: Connected agent 42" for _, m in server.messages()), 15,
                   "agent 42 connected")
        time.sleep(2)
        bye(caller, answer)
        phones["42"].finish("the answering agent")
    finally:
        caller.close()
    phones["42"].start("dialog_callee_no_answer")
    code, reason, caller, answer = place(sip_port, "600")
    try:
        check(code == 200, "600 answers the second caller: %d %s" % (code, reason))
        caller._ack(answer)
        wait_until(lambda: phones["42"].received("INVITE"), 10, "42 rings for the second caller")
        bye(caller, answer)
        phones["42"].finish("the ringing agent")
    finally:
        caller.close()


def check_report(mail, day):
    message = email.message_from_string(mail["data"], policy=email.policy.default)
    part = message.get_body(("html",)) if message.is_multipart() else message
    html = part.get_content()
    date = "%04d/%02d/%02d" % (day.year, day.month, day.day)
    check(date in message["Subject"] and "Sales" in message["Subject"], "subject: %r" % message["Subject"])
    values, agents, calls = figures(html)
    check(len(values) == 16, "the report's figures: %r" % values)
    counts = [v for _, v in values[:8]]
    check(counts == ["6", "4", "0", "0", "1", "1", "0", "1"],
          "counts (total, completed, rw, rr, hw, hr, user, soap): %r" % values[:8])
    durations = [v for _, v in values[8:]]
    total_ivr, avg_ivr, total_ring, avg_ring, total_talk, avg_talk, total_hold, avg_hold = durations
    # The live call's times are the server's to measure: its waiting and
    # ringing a few seconds at most, its talk the two seconds give or take.
    talk = seconds_of(total_talk) - 65
    check(1 <= talk <= 8, "total talk %r: the live call's talk is not in it" % total_talk)
    check(seconds_of(avg_talk) == (65 + talk) // 2, "average talk %r of %r over two calls" % (avg_talk, total_talk))
    check((total_hold, avg_hold) == ("00:10", "00:05"), "hold: %r / %r" % (total_hold, avg_hold))
    check(7 <= seconds_of(total_ivr) <= 17 and seconds_of(avg_ivr) == seconds_of(total_ivr) // 3,
          "waiting %r, average %r over three answered calls" % (total_ivr, avg_ivr))
    check(4 <= seconds_of(total_ring) <= 14 and seconds_of(avg_ring) == seconds_of(total_ring) // 3,
          "ringing %r, average %r" % (total_ring, avg_ring))
    by_name = {row[0]: row for row in agents}
    check(sorted(by_name) == ["41", "42"], "agent rows: %r" % agents)
    check(by_name["41"][2:] == ["08:00-12:00 (04:00 / 04:00)", "1", "01:05", "00:10", "01:05", "00:10"],
          "41's row: %r" % by_name["41"])
    row = by_name["42"]
    check(row[2] == "09:00- (03:30 / 03:30)" and row[3] == "2" and seconds_of(row[4]) == talk and row[5] == "",
          "42's row: %r" % row)
    # Newest first: the two live calls, then the day's stored records; the
    # calls of the day before are not among them.
    times = [r[2] for r in calls]
    check(len(calls) == 6 and times[2:] == ["10:04", "09:59", "09:09", "08:58"] and
          all(t.startswith("12:") for t in times[:2]), "call rows: %r" % calls)
    check([r[3] for r in calls] == ["", "42", "", "", "42", "41"], "agents of the call rows: %r" % calls)


def main(binary):
    if not os.path.exists(FAKETIME):
        fail("libfaketime is not installed (Debian package faketime)")
    smtp_port = free_port()
    smtp = AiosmtpdSink(smtp_port)
    day = datetime.datetime.now(datetime.timezone.utc).date()
    # The daily job first waits 20 s, then sleeps to the next quarter of an
    # hour: the clock starts early enough for the phones to register and
    # the calls to end before 12:30, scaled for a slow build.
    lead = 20 + int(15 * TIME_SCALE)
    start = datetime.datetime(day.year, day.month, day.day, 12, 30, tzinfo=datetime.timezone.utc) - \
        datetime.timedelta(seconds=min(lead, 14 * 60))
    environment = dict(os.environ, LD_PRELOAD=FAKETIME, FAKETIME="@" + start.strftime("%Y-%m-%d %H:%M:%S"),
                       FAKETIME_DONT_FAKE_MONOTONIC="1", TZ="UTC",
                       ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0")

    def write(root):
        write_group_accounts(root, NAMES, [("acds", {"600": {"agents": "42", "all_agents": "41 42", "timeout": "30",
                                                              "display": "Sales"}})])
        set_columns(root, "users", GROUP_ACCOUNT, email_cdr="queue@example.com", cdr_time="12:30")
        set_columns(root, "domains", 1, email_from="pbx@example.com")
        stored_day(root, day)

    def cases(root, sip_port, phones, server):
        write_phone_pcap(os.path.join(phones["42"].work, "answer.pcap"))
        scripted_calls(sip_port, phones, server)
        # The fake clock began with the server's process.
        ended = time.time() - os.stat("/proc/%d" % server.process.pid).st_ctime
        check(ended < lead - 1, "the calls took %.0f s, past 12:30 on the server's clock" % ended)
        mail = report_mail(smtp, lead + 30 - ended)
        check_report(mail, day)

    def settings_of(settings):
        mail_settings(settings, smtp_port)
        # No call is refused or dropped for the processor load: the calls'
        # times are what the report is checked against. An empty limit
        # turns the refusal of new calls off but leaves the dropping of a
        # live call at half the media thread's time, which a sanitizer
        # build on a busy machine reaches; at 100 a call is dropped only
        # by a media thread that never rests.
        settings["performance_limit"] = "100"

    faketime_before = faketime_files()
    try:
        run_with_phones(binary, write, ["42"], cases, ALLOWED, settings_of, environment)
    finally:
        smtp.close()
        remove_faketime_files(faketime_before)
    print("acd report: ok")


if __name__ == "__main__":
    main(sys.argv[1])
