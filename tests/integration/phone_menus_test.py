"""The phone menus on the real server, fetched as the maker's phone fetches
them: with its User-Agent, the path under velk/ with auth=basic and the
extension's web credentials as Basic authentication.

- a python caller as 40 calls 41, whose sipp phone rings until 41's
  mailbox takes the call; 41's missed-calls file then lists that call,
  from 40, with the caller's name escaped for XML, and 41's phone takes
  the message-waiting NOTIFY of the mailbox's hang-up;
- 41's address-book file lists the domain's entries, 41's own entries
  and the domain's extensions, never another user's entries, with their
  names escaped; typed digits ("match") keep the names whose keypad form
  begins with them;
- every entry of the main menu links to a velk/ file with auth=basic, and
  each of those files parses as XML;
- the forwarding, name, e-mail and cell phone menus save what the phone sends in 41's
  extension and show it, escaped, as the default, and the new name
  reaches 41's phone as an unasked check-sync NOTIFY;
- the main menu's entry for the cell phone in hunt groups offers on, only
  while no desk phone is registered, and off, and each choice is stored
  in 41's extension;
- during a call of 41, the recording menu's two entries start and stop
  the recording of that call;
- after that call, 40's dialled-numbers file lists 41 and 41's
  received-calls file lists 40 by the caller's name, each reached from the
  main menu;
- without credentials the files are refused (401 with auth=basic, the
  login redirect without it), and so is a wrong password (401).
Every wait is bounded."""

import base64
import html
import http.client
import os
import re
import sys
import time
import urllib.parse
import xml.etree.ElementTree as ElementTree

from cdr_calls_test import table_rows
from extension_outcomes_test import bye, call_to_mailbox
from group_calls_test import run_with_phones, write_group_accounts
from sip_ua import Caller, header, status
from tarvelo_harness import check, progress_scale, write_table

DOMAIN = "demo.test"
NAMES = ["40", "41"]
WEB_PASS = "phone-Pass-41"
WEB_PASS_40 = "phone-Pass-40"
AGENT = "velk VP530 2.1.0"
# 40's name as 41's phone shows it: both halves need escaping in XML.
FIRST, LAST = "Tom & Jerry's", "<Shop>"
# The caller hangs up in 41's mailbox.
ALLOWED = [r"^Could not find a trunk \(\d+ trunks\)$", r"^Attendant: Timeout \(mailbox\)$"]


def set_columns(root, table, number, **columns):
    """Sets the columns of a row file, replacing a column already there;
    the values are escaped as the row files keep them."""
    path = os.path.join(root, table, "%d.xml" % number)
    with open(path) as f:
        text = f.read()
    for name, value in columns.items():
        text = re.sub(r"<%s>[^<]*</%s>" % (name, name), "", text)
        text = text.replace("</row>", "<%s>%s</%s></row>" % (name, html.escape(value, quote=False), name))
    with open(path, "w", newline="") as f:
        f.write(text)


def write_accounts(root):
    write_group_accounts(root, NAMES, [])
    set_columns(root, "extensions", 1, first_name=FIRST, display_name=LAST, web_pass=WEB_PASS_40)
    # 41 rings for eight seconds, then its mailbox takes the call: a missed
    # call for 41. The later call that 41's phone answers (after 300 ms)
    # must not race that timer, which under load it lost at two seconds;
    # the timer stays well below the no-answer timer (20 s) and the sipp
    # phone's wait for the CANCEL (20 s).
    set_columns(root, "extensions", 2, web_pass=WEB_PASS, mb_enable="", mb_timeout="8")
    # No callback is offered instead.
    set_columns(root, "domains", 1, camp_enabled="false")
    write_table(root, "adrbook", {
        1: {"domain": "1", "first": "Anna", "name": "Smith &amp; Sons", "number": "0301111"},
        2: {"domain": "1", "user": "2", "first": "Jo", "name": "&lt;Brown&gt;", "number": "0302222"},
        # Another user's own entry: never 41's.
        3: {"domain": "1", "user": "1", "first": "Secret", "name": "Forty", "number": "0303333"},
    })


def fetch(port, path, user="41@" + DOMAIN, password=WEB_PASS):
    """GET path as the phone: (status, body text)."""
    headers = {"User-Agent": AGENT, "Host": "127.0.0.1:%d" % port}
    if user is not None:
        headers["Authorization"] = "Basic " + base64.b64encode(("%s:%s" % (user, password)).encode()).decode()
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30 * progress_scale())
    try:
        connection.request("GET", "/" + path, headers=headers)
        answer = connection.getresponse()
        return answer.status, answer.read().decode("utf-8", "replace")
    finally:
        connection.close()


def parsed(path, body):
    try:
        return ElementTree.fromstring(body.encode())
    except ElementTree.ParseError as e:
        check(False, "%s does not parse (%s): %r" % (path, e, body))


def entries(root):
    return [(e.findtext("Name"), e.findtext("Telephone")) for e in root.findall("DirectoryEntry")]


def take_notify(phone, event, cause):
    """The phone answers the NOTIFY that the server sent it unasked (the
    cause). Unanswered, the server sends it again for half a minute, and a
    copy that came first to the sipp of the phone's next call would end
    that run without its call."""
    phone.start("device_takes_notify")
    phone.finish("41's phone after %s" % cause)
    events = [header(m.replace("\n", "\r\n"), "Event") for m in phone.received("NOTIFY")]
    check(events and all(e == event for e in events), "the NOTIFY of %s: %r" % (cause, events))


def missed_call(sip_port, phones, server, root):
    call_to_mailbox(sip_port, phones["41"], server, "41's phone")
    take_notify(phones["41"], "message-summary", "the mailbox's hang-up")
    deadline = time.time() + 15 * progress_scale()
    while time.time() < deadline:
        if any(r.get("u") == "2" and r.get("ct") == "m" for r in table_rows(root, "cdre").values()):
            return
        time.sleep(0.1)
    check(False, "no missed-call record for 41: %r" % table_rows(root, "cdre"))


def check_missed(port):
    status, body = fetch(port, "velk/missed.xml?auth=basic")
    check(status == 200, "missed.xml: %d %r" % (status, body))
    listed = entries(parsed("missed.xml", body))
    check(listed == [("%s %s" % (FIRST, LAST), "40")], "41's missed calls: %r" % listed)
    check("Tom &amp; Jerry&apos;s &lt;Shop&gt;" in body, "the caller's name is not escaped: %r" % body)
    time_text = parsed("missed.xml", body).find("DirectoryEntry").findtext("Time")
    check(time_text and any(ch.isdigit() for ch in time_text), "the call's time: %r" % time_text)


def check_address_book(port):
    status, body = fetch(port, "velk/adrbook.xml?auth=basic")
    check(status == 200, "adrbook.xml: %d %r" % (status, body))
    listed = entries(parsed("adrbook.xml", body))
    # By last name, then first name: the extensions' last names are their
    # display names.
    expected = [("Ext 41", "41"), ("Jo <Brown>", "0302222"), ("Anna Smith & Sons", "0301111"),
                ("Tom & Jerry's <Shop>", "40")]
    check(sorted(listed) == sorted(expected), "41's address book: %r" % listed)
    check("Secret" not in body, "another user's entry is listed: %r" % body)
    check("Jo &lt;Brown&gt;" in body and "Smith &amp; Sons" in body, "names are not escaped: %r" % body)
    # 2662 is "Anna" on the keypad; 86 "Tom".
    for digits, names in (("2662", ["Anna Smith & Sons"]), ("86", ["Tom & Jerry's <Shop>"])):
        status, body = fetch(port, "velk/adrbook.xml?auth=basic&match=" + digits)
        found = [name for name, _ in entries(parsed("adrbook.xml", body))]
        check(status == 200 and found == names, "the search for %s: %d %r" % (digits, status, found))


def check_menu(port):
    status, body = fetch(port, "velk/menu.xml?auth=basic")
    check(status == 200, "menu.xml: %d %r" % (status, body))
    links = [item.findtext("URI") for item in parsed("menu.xml", body).findall("MenuItem")]
    check(len(links) >= 3, "the menu's entries: %r" % links)
    for link in links:
        target = urllib.parse.urlsplit(link)
        check(target.scheme == "http" and target.netloc == "127.0.0.1:%d" % port and
              target.path.startswith("/velk/") and target.query == "auth=basic", "a menu link: %r" % link)
        path = target.path[1:] + "?" + target.query
        status, text = fetch(port, path)
        check(status == 200, "%s: %d %r" % (path, status, text))
        parsed(path, text)


# The inputs of the menus: the file, the value the phone sends and the
# column of 41's extension that keeps it.
# The forwarding targets are accounts of the domain: a number that no dial
# plan routes is refused.
INPUTS = [("redirect_busy.xml", "40", "cfb"), ("redirect_noanswer.xml", "40", "cfn"),
          ("set_last_name.xml", "Lee & <Co>", "display_name"), ("set_email.xml", "jo+41@example.com", "email_address"),
          ("cell_number.xml", "0171234567", "cell_dis")]


def check_inputs(port, root, phones):
    for name, value, column in INPUTS:
        status, body = fetch(port, "velk/" + name + "?auth=basic")
        form = parsed(name, body)
        url = urllib.parse.urlsplit(form.findtext("URL"))
        parameter = form.findtext("InputField/Parameter")
        path = "%s?%s&%s" % (url.path[1:], url.query, urllib.parse.urlencode({parameter: value}))
        status, body = fetch(port, path)
        check(status == 200, "saving %s: %d %r" % (name, status, body))
        check((parsed(name, body).findtext("InputField/Default") or "") == value,
              "%s: the saved value is not the default: %r" % (name, body))
        deadline = time.time() + 10 * progress_scale()
        while time.time() < deadline and table_rows(root, "extensions").get("2.xml", {}).get(column, "") != \
                html.escape(value, quote=False):
            time.sleep(0.1)
        stored = table_rows(root, "extensions").get("2.xml", {}).get(column, "")
        check(stored == html.escape(value, quote=False), "%s: 41's %s is %r" % (name, column, stored))
    # The new name reaches 41's registered phone as a request to fetch its
    # configuration again.
    take_notify(phones["41"], "check-sync;reboot=false", "the name's change")


def check_cell_include(port, root):
    """The menu's cell phone entry: each choice is stored for the hunt groups."""
    status, body = fetch(port, "velk/menu.xml?auth=basic")
    entries = {item.findtext("Prompt/Text"): item.findtext("URI") for item in parsed("menu.xml", body).findall("MenuItem")}
    link = entries.get("Cell phone in hunt groups")
    check(link, "the menu links the cell phone choice: %r" % entries)
    target = urllib.parse.urlsplit(link)
    status, body = fetch(port, target.path[1:] + "?" + target.query)
    choices = [item.findtext("URI") for item in parsed("cell_include.xml", body).findall("MenuItem")]
    check(status == 200 and len(choices) == 3, "three choices: %d %r" % (status, body))
    for link, value in zip(choices[1:] + choices[:1], ("unreg", "false", "true")):
        target = urllib.parse.urlsplit(link)
        status, body = fetch(port, target.path[1:] + "?" + target.query)
        check(status == 200, "choosing %s: %d %r" % (value, status, body))
        parsed("cell_include.xml", body)
        deadline = time.time() + 10 * progress_scale()
        while time.time() < deadline and table_rows(root, "extensions").get("2.xml", {}).get("cell_hunt") != value:
            time.sleep(0.1)
        stored = table_rows(root, "extensions").get("2.xml", {}).get("cell_hunt")
        check(stored == value, "41's cell_hunt is %r, not %r" % (stored, value))


def mailbox_lines(server):
    return [m for _, m in server.messages() if re.match(r"^Mailbox: call \d+ for the mailbox of 41@", m)]


def check_recording(sip_port, phones, server, port):
    """During a call of 41, the recording menu's entries start and stop
    the recording of that call."""
    phones["41"].start("device_answers")
    caller = Caller(sip_port, user="40", password="secret40", domain=DOMAIN)
    try:
        mailbox_calls = len(mailbox_lines(server))
        answer = caller.call("41", seconds=20)
        check(answer is not None and status(answer) == 200, "41 answers: %r" % caller.codes())
        check(len(mailbox_lines(server)) == mailbox_calls, "41's mailbox took the call, not 41's phone")
        code, body = fetch(port, "velk/recording.xml?auth=basic")
        links = [item.findtext("URI") for item in parsed("recording.xml", body).findall("MenuItem")]
        check(code == 200 and len(links) == 2, "the recording menu: %d %r" % (code, body))
        for link, word in zip(links, ("on", "off")):
            target = urllib.parse.urlsplit(link)
            code, body = fetch(port, target.path[1:] + "?" + target.query)
            check(code == 200, "recording %s: %d %r" % (word, code, body))
            parsed("recording.xml", body)
            server.wait_for(r"^Turn recording %s, user .*41@demo\.test" % word, 10)
        bye(caller, answer)
    finally:
        caller.close()
    phones["41"].finish("41's answering phone")


def check_call_lists(port, root):
    """The answered call of 40 to 41: dialled for 40, received for 41; each
    list is an entry of the main menu."""
    deadline = time.time() + 15 * progress_scale()
    wanted = {("1", "d"), ("2", "r")}
    while time.time() < deadline and not wanted <= {(r.get("u"), r.get("ct")) for r in table_rows(root, "cdre").values()}:
        time.sleep(0.1)
    records = {(r.get("u"), r.get("ct")) for r in table_rows(root, "cdre").values()}
    check(wanted <= records, "the call's records for 40 and 41: %r" % records)
    # 40 dialled 41 twice (the missed call too); the list names 41 as the
    # call's To shows it, never 40 itself.
    for name, user, password, expected in (
            ("dialed.xml", "40@" + DOMAIN, WEB_PASS_40, ("Ext Lee & <Co>", "41")),
            ("received.xml", "41@" + DOMAIN, WEB_PASS, ("%s %s" % (FIRST, LAST), "40"))):
        status, body = fetch(port, "velk/menu.xml?auth=basic", user=user, password=password)
        links = [urllib.parse.urlsplit(item.findtext("URI")).path for item in parsed("menu.xml", body).findall("MenuItem")]
        check("/velk/" + name in links, "the main menu links %s: %r" % (name, links))
        status, body = fetch(port, "velk/%s?auth=basic" % name, user=user, password=password)
        check(status == 200, "%s: %d %r" % (name, status, body))
        listed = entries(parsed(name, body))
        check(listed and listed[0] == expected, "%s of %s: %r" % (name, user, listed))
        check(all(number != user.split("@")[0] for _, number in listed), "%s lists its owner: %r" % (name, listed))
        time_text = parsed(name, body).find("DirectoryEntry").findtext("Time")
        check(time_text and any(ch.isdigit() for ch in time_text), "%s: the call's time: %r" % (name, time_text))


def check_refused(port):
    # With auth=basic the phone is challenged; without it the request is
    # an ordinary page request and goes to the login page.
    for path, code in (("velk/missed.xml?auth=basic", 401), ("velk/adrbook.xml?auth=basic", 401),
                       ("velk/missed.xml", 302), ("velk/adrbook.xml", 302)):
        status, body = fetch(port, path, user=None)
        check(status == code and "DirectoryEntry" not in body, "%s without credentials: %d %r" % (path, status, body))
    status, body = fetch(port, "velk/missed.xml?auth=basic", password="wrong")
    check(status == 401 and "DirectoryEntry" not in body, "a wrong password: %d %r" % (status, body))


def main(binary):
    def cases(root, sip_port, phones, server):
        port = server.http_port
        server.wait_for(r"^Table adrbook: Finished reading 3 rows$", 30)
        missed_call(sip_port, phones, server, root)
        check_missed(port)
        check_address_book(port)
        check_menu(port)
        check_inputs(port, root, phones)
        check_cell_include(port, root)
        check_recording(sip_port, phones, server, port)
        check_call_lists(port, root)
        check_refused(port)

    run_with_phones(binary, write_accounts, ("41",), cases, ALLOWED)
    print("phone_menus: ok")


if __name__ == "__main__":
    main(sys.argv[1])
