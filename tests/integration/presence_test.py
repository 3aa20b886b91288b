"""Busy lamps and presence against the real server on loopback. sipp
watchers subscribe (digest authentication) to extension 40's dialogs, to
42's presence and, announcing event-list support, to 41's own presence
list; a real baresip phone (41) watches 40 with its presence module. 42
(in do-not-disturb) calls 40, a registered sipp phone that rings and
answers, and hangs up. The dialog NOTIFYs of 40 count their versions 1, 2,
3 ... and show the call early, confirmed and then gone (full-state
dialog-info, read with xml.etree); 42's PIDF note names the call and "(DND)";
the list's first NOTIFY is multipart/related with its RLMI part and the
later ones stay in that form; baresip reports 40 busy during the call and
free after it. Every run of a tool and every wait is bounded."""

import re
import shutil
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

from baresip_phone import Phone as Softphone, available
from buttons_phone import ButtonPhone
from call_dialog_test import sipp_messages
from extension_outcomes_test import Phone, bye
from register_test import Sipp, stop_sipp, wait_for_sip, write_demo_accounts
from sip_ua import Caller, status
from trunk_calls_test import set_columns
from tarvelo_harness import (check, fail, free_port, loopback_ports_settings, progress_scale, running_server,
                             temporary_root, write_table)

DOMAIN = "demo.test"
ACCOUNTS = [(1, name, "secret" + name) for name in ("40", "41", "42")]
DIALOG_NS = "{urn:ietf:params:xml:ns:dialog-info}"
PIDF_NS = "{urn:ietf:params:xml:ns:pidf}"
RLMI_NS = "{urn:ietf:params:xml:ns:rlmi}"
ALLOWED = [r"^Could not find a trunk \(\d+ trunks\)$"]


class Watcher:
    """One sipp subscription in its own folder; NOTIFYs read from its trace."""

    def __init__(self, base, sip_port, user, target, event, accept, supported):
        self.work = tempfile.mkdtemp(prefix="watch%s_" % target, dir=base)
        self.sipp = Sipp(sip_port, self.work, extra=["-trace_msg"], timeout="90s", limit=120)
        self.process = self.sipp.start("watch_subscribe", free_port(), user=user, target=target, domain=DOMAIN,
                                       event=event, accept=accept, supported=supported, expires=300,
                                       cid="watch-%s-%s-%s" % (event, user, target),
                                       **{"pass": "secret" + user})

    def notifies(self):
        out = []
        for direction, message in sipp_messages(self.work, "watch_subscribe"):
            if direction == "received" and message.startswith("NOTIFY "):
                head, _, body = message.partition("\n\n")
                headers = {}
                for line in head.split("\n")[1:]:
                    name, _, value = line.partition(":")
                    headers[name.strip().lower()] = value.strip()
                out.append((headers, body))
        return out

    def wait_notifies(self, count, seconds=15):
        deadline = time.time() + seconds * progress_scale()
        while time.time() < deadline:
            if len(self.notifies()) >= count or self.process.poll() is not None:
                break
            time.sleep(0.1)
        return self.notifies()

    def finish(self, what):
        try:
            out, _ = self.process.communicate(timeout=60 * progress_scale())
        except Exception:
            stop_sipp(self.process)
            fail("%s: the watcher did not end" % what)
        # The watch ends when no NOTIFY came for a while, which sipp counts
        # as a failed call; anything else it logged is a failure.
        errors = [l for l in self.sipp.error_logs("watch_subscribe").split("\n")
                  if re.match(r"^\d{4}-", l) and "receive timeout on message" not in l]
        if self.process.returncode not in (0, 1) or errors:
            fail("%s: watcher exit status %d\n%s%s" % (what, self.process.returncode,
                                                       out.decode(errors="replace")[-1500:],
                                                       self.sipp.error_logs("watch_subscribe")))
        return self.notifies()


def dialog_states(body):
    """The version and the dialog states of one full-state dialog-info body."""
    root = ET.fromstring(body.strip())
    check(root.tag == DIALOG_NS + "dialog-info", "not a dialog-info document: %r" % body)
    check(root.get("state") == "full", "not full state: %r" % body)
    states = [(d.get("id"), d.find(DIALOG_NS + "state").text) for d in root.findall(DIALOG_NS + "dialog")]
    return int(root.get("version")), states


def check_dialogs(notifies):
    check(notifies, "no dialog NOTIFY")
    versions, seen, ids = [], [], set()
    for headers, body in notifies:
        check(headers.get("content-type", "").startswith("application/dialog-info+xml"),
              "dialog NOTIFY type %r" % headers.get("content-type"))
        version, states = dialog_states(body)
        versions.append(version)
        seen.append([s for _, s in states])
        ids.update(i for i, _ in states)
    check(versions == list(range(1, len(versions) + 1)), "dialog versions %r" % versions)
    check(seen[0] == [], "the first NOTIFY shows a call: %r" % seen)
    flat = [s for states in seen for s in states]
    check("early" in flat and "confirmed" in flat and flat.index("early") < flat.index("confirmed"),
          "40's dialogs went %r" % seen)
    check(seen[-1] in ([], ["terminated"]), "the last NOTIFY still shows a call: %r" % seen)
    check(len(ids) == 1, "the dialog changed its id: %r" % ids)


def pidf_note(body):
    root = ET.fromstring(body.strip())
    check(root.tag == PIDF_NS + "presence", "not a PIDF document: %r" % body)
    notes = [e.text or "" for e in root.iter() if e.tag.endswith("}note")]
    return notes[0] if notes else ""


def check_presence(notifies):
    check(notifies, "no presence NOTIFY")
    notes = []
    for headers, body in notifies:
        check(headers.get("content-type", "").startswith("application/pidf+xml"),
              "presence NOTIFY type %r" % headers.get("content-type"))
        notes.append(pidf_note(body))
    check(notes[0] == "(DND)", "42's first note %r" % notes[0])
    check(any(re.match(r"^42\b.*/40\b.* \(DND\)$", n) for n in notes), "no note of the call: %r" % notes)


def parts(headers, body):
    """The parts of a multipart/related body: (content type, text)."""
    boundary = re.search(r'boundary="?([^";]+)"?', headers.get("content-type", ""))
    check(boundary, "no boundary in %r" % headers.get("content-type"))
    out = []
    for chunk in body.split("--" + boundary.group(1))[1:]:
        if chunk.startswith("--"):
            break
        head, _, text = chunk.strip("\n").partition("\n\n")
        kind = re.search(r"(?im)^content-type:\s*([^;\n]+)", head)
        out.append((kind.group(1).strip() if kind else "", text))
    return out


def check_list(notifies):
    check(len(notifies) >= 2, "the list got %d NOTIFYs" % len(notifies))
    versions = []
    for n, (headers, body) in enumerate(notifies):
        kind = headers.get("content-type", "")
        check(kind.startswith("multipart/related") and "application/rlmi+xml" in kind,
              "list NOTIFY %d type %r" % (n, kind))
        found = parts(headers, body)
        check(found and found[0][0] == "application/rlmi+xml", "list NOTIFY %d parts %r" % (n, found))
        rlmi = ET.fromstring(found[0][1].strip())
        check(rlmi.tag == RLMI_NS + "list", "not an RLMI list: %r" % found[0][1])
        versions.append(int(rlmi.get("version")))
        resources = [r.get("uri") for r in rlmi.findall(RLMI_NS + "resource")]
        if n == 0:
            check(rlmi.get("fullState") == "true", "the first list is not full state")
            check(sorted(resources) == ["sip:40@demo.test", "sip:42@demo.test"], "list resources %r" % resources)
        else:
            check(len(found) == 2 and found[1][0] == "application/pidf+xml", "update %d parts %r" % (n, found))
            pidf_note(found[1][1])
    check(versions == sorted(versions) and len(set(versions)) == len(versions), "RLMI versions %r" % versions)


def wait_status_change(softphone, old, new, seconds=15):
    """Waits for the phone's report that 40 went from old to new (its
    output colours the states)."""
    wanted = "<sip:40@%s> changed status from %s to %s" % (DOMAIN, old, new)
    deadline = time.time() + seconds * progress_scale()
    while time.time() < deadline:
        with softphone.lock:
            lines = [re.sub(r"\x1b\[[0-9;]*m", "", l).lower() for l in softphone.output]
        if any(wanted in l for l in lines):
            return
        time.sleep(0.1)
    fail("baresip did not report %r; output:\n%s" % (wanted, "\n".join(lines[-20:])))


def wait_contact_status(softphone, status, seconds=15):
    """Asks the phone for its contacts until 40 shows the status."""
    deadline = time.time() + seconds * progress_scale()
    while time.time() < deadline:
        softphone.command("contacts")
        time.sleep(0.3)
        with softphone.lock:
            answers = [e.get("data", "") for e in softphone.events if e.get("response")]
        if any(status in a.lower() and "40@" in a for a in answers):
            return
    fail("baresip never showed 40 %s: %r" % (status, answers[-1:]))


def shared_line(seizer, watcher):
    """Both phones get their blocks on registering; 41 seizes line1 and
    both show it in use, 42 neither takes nor releases it, 41 releases it."""
    free = "k=2\r\nn=*602line1\r\na=seize\r\nl=(line1)\r\n\r\n"
    seized = "k=2\r\nc=on\r\nn=*603line1\r\na=release\r\nl=(line1)\r\n\r\n"
    for phone in (watcher, seizer):
        phone.register()
        first = phone.wait_block(lambda b: True)
        check(first.startswith("k=1\r\n") and "\r\nx=ext\r\n" in first and "\r\nl=40\r\n" in first,
              "%s's first block: %r" % (phone.user, first))
        check(first.endswith(free), "%s's line block: %r" % (phone.user, first))
    seen = {phone: phone.block_count() for phone in (watcher, seizer)}
    check(seizer.send_code("*602line1") == 200 and seizer.first_status == 401,
          "the seize MESSAGE was not challenged and accepted")
    for phone in (watcher, seizer):
        phone.wait_block(lambda b: b == seized, after=seen[phone])
    seen = watcher.block_count()
    check(watcher.send_code("*602line1") == 200 and watcher.send_code("*603line1") == 200, "42's codes refused")
    check(seizer.send_code("*603line1") == 200, "41's release refused")
    watcher.wait_block(lambda b: b == free, after=seen)
    check(seized not in watcher.blocks[seen:] and watcher.blocks[seen:].count(free) == 1,
          "42 changed the line: %r" % watcher.blocks[seen:])


def main(binary):
    if shutil.which("sipp") is None:
        fail("sipp is not installed (Debian package sip-tester)")
    if not available():
        fail("baresip with its ctrl_tcp module is not installed (Debian package baresip-core)")
    base = tempfile.mkdtemp(prefix="tarvelo_presence_")
    processes, softphone, button_phones = [], None, []
    with temporary_root() as root:
        write_demo_accounts(root, domains={1: DOMAIN}, accounts=ACCOUNTS)
        # The caller's Request-URI names the server's address.
        write_table(root, "domain_alias", {1: {"domain": 1, "name": DOMAIN}, 2: {"domain": 1, "name": "localhost"}})
        set_columns(root, "extensions", 2, presence="4%", profile="1")
        set_columns(root, "extensions", 3, dnd="true", profile="1")
        set_columns(root, "domains", 1, code_seize="*602", code_unseize="*603", code_connect="*87")
        # A shared line and a domain button profile: 40's lamp and the line.
        write_table(root, "users", {4: {"type": "colines", "id": "1", "alias": "4", "domain": "1"}})
        write_table(root, "user_alias", {4: {"user": "4", "name": "line1", "domain": "1"}})
        write_table(root, "trunks", {1: {"name": "carrier"}})
        write_table(root, "colines", {1: {"trunk": "1", "type": "o"}})
        write_table(root, "button_lists", {1: {"name": "office", "domain": "1"}})
        write_table(root, "buttons", {1: {"profile": "1", "number": "1", "type": "extension", "user": "1",
                                          "parameter": "40"},
                                      2: {"profile": "1", "number": "2", "type": "shared", "user": "4",
                                          "parameter": "line1"}})
        settings, ports = loopback_ports_settings()
        sip_port = ports["sip"]
        with running_server(binary, root=root, ports=(settings, ports), log="8", allowed=ALLOWED) as server:
            try:
                wait_for_sip(server)
                buttons41 = ButtonPhone(sip_port, "41", "secret41", DOMAIN)
                buttons42 = ButtonPhone(sip_port, "42", "secret42", DOMAIN)
                button_phones += [buttons41, buttons42]
                shared_line(buttons41, buttons42)
                softphone = Softphone("41", "secret41", DOMAIN, sip_port, watched=["40@" + DOMAIN])
                softphone.wait_registered()
                phone = Phone(base, sip_port, "40", "reg40")
                phone.start("device_answers_waits")
                processes.append(phone.process)
                dialogs = Watcher(base, sip_port, "41", "40", "dialog", "application/dialog-info+xml", "timer")
                presence = Watcher(base, sip_port, "41", "42", "presence", "application/pidf+xml", "timer")
                buddies = Watcher(base, sip_port, "41", "41", "presence",
                                  "application/pidf+xml, application/rlmi+xml, multipart/related", "eventlist")
                processes += [dialogs.process, presence.process, buddies.process]
                for watcher, what in ((dialogs, "dialog"), (presence, "presence"), (buddies, "list")):
                    if not watcher.wait_notifies(1):
                        fail("no first %s NOTIFY\n%s\n%s" % (what, watcher.sipp.error_logs("watch_subscribe"),
                                                             "\n".join(server.log()[-30:])))
                wait_contact_status(softphone, "online")
                caller = Caller(sip_port, user="42", password="secret42", domain=DOMAIN)
                answer = caller.call("40", seconds=15)
                check(answer is not None and status(answer) == 200, "42's call to 40: %r" % caller.codes())
                pickup = buttons42.wait_block(lambda b: b.startswith("k=1\r\nc=pickup\r\n"))
                check(re.search(r"\r\nn=\*87\d+\r\na=invite\r\n", pickup), "40's ringing lamp: %r" % pickup)
                wait_status_change(softphone, "online", "busy")
                dialogs.wait_notifies(3)
                bye(caller, answer)
                phone.finish("40's phone")
                caller.close()
                wait_status_change(softphone, "busy", "online")
                check_dialogs(dialogs.finish("dialog"))
                check_presence(presence.finish("presence"))
                check_list(buddies.finish("list"))
            finally:
                for p in processes:
                    stop_sipp(p)
                if softphone:
                    softphone.stop()
                for b in button_phones:
                    b.close()
    shutil.rmtree(base, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main(sys.argv[1])
