"""The pages of agent groups and paging groups in a real headless Chromium
on the real server. The domain administrator sets every announcement,
ringing, mail, address-book and connection setting of agent group 700 and
every setting of paging group 710 through their pages: each value is in
the row file and shown again by the page. The recorded prompts of both
are offered with their play and delete links. A caller (a python SIP
caller) waits in 700's queue and hangs up; the group's report page then
counts the call and lists it in the call history beside an older
recorded call with its recording link. Extension 41, an agent of 700,
watches the queue on his agent-group page: the agents' table refreshes
without a reload after he logs in by *64 and again after he logs out by
*65 (the figures are cached for a minute), and the queue's calls show a
waiting caller and lose him when he hangs up. Every wait is bounded."""

import os
import re
import sys
import tempfile
import time
from urllib.parse import unquote

from call_control_test import wait_until as wait_for
from extension_outcomes_test import bye, place
from group_calls_test import run_with_phones, write_group_accounts
from sip_ua import Caller
from tarvelo_harness import TIME_SCALE, check, row_file, wait_stored, write_binary_table, write_table
from trunk_calls_test import set_columns
from voicemail_test import DOMAIN
from web_login_test import admin_password, browser, console_errors, log_in, log_out, visit, wait_until

NAMES = ["40", "41", "42"]
GROUP, PAGING = 4, 5  # users rows of 700 and 710
USER_PASS = "Agent-41-web-Pass"
OLD_RECORDING = "recordings/acdcall-old.wav"
ALLOWED = [r"^Could not find a trunk", r"^Media timeout on call port \d+, SIP call id \S+$", r"^RTP timeout$"]
# The agents' figures are kept for a minute before they are computed again.
FIGURES_WAIT = 75 * TIME_SCALE


def write_root(root):
    write_group_accounts(root, NAMES, [("acds", {"700": {"display": "Support", "all_agents": "41", "jump": "4*"}}),
                                       ("hoots", {"710": {"display": "Hall", "ext": "42"}})])
    set_columns(root, "domains", 1, code_agent_login="*64", code_agent_logout="*65")
    set_columns(root, "extensions", 2, web_pass=USER_PASS, showacd="700")
    # A call of two days ago, taken by 41 and recorded: in the history, not
    # in today's figures.
    old = int(time.time()) - 2 * 86400
    write_binary_table(root, "cdri", {1: {"cid": "old-call-1", "u": str(GROUP), "e": "2", "f": "\"Old\" <sip:5551@x>",
                                          "t": "<sip:700@%s>" % DOMAIN, "s": "%d.0" % old, "dt": "65000"}})
    write_table(root, "messages", {1: {"user": str(GROUP), "type": "record", "callid": "old-call-1",
                                       "filename": OLD_RECORDING, "from": "5551", "to": "700"}})
    # Prompts recorded for the groups.
    os.makedirs(os.path.join(root, "recordings"), exist_ok=True)
    for path in (OLD_RECORDING, "recordings/acd3_%d.wav" % GROUP, "recordings/pag%d.wav" % PAGING):
        with open(os.path.join(root, path), "wb") as f:
            f.write(b"RIFF" + b"\0" * 60)


# The fields: page, field name, how it is set ("text", "select", "check"),
# the value, and where it is stored (table, type row, column).
ACD, HOOT = "dom_acd%s.htm?id=" + str(GROUP), "dom_ptt.htm?id=" + str(PAGING)
FIELDS = [(ACD % "4", "wavfile%d" % i, "text", "$a/pb_hold.wav space%d" % i, ("acds", 1, "wavfile%d" % i))
          for i in range(10)] + [
    (ACD % "4", "gap_time", "text", "20 5", ("acds", 1, "gap_time")),
    (ACD % "4", "readpos", "check", "true", ("acds", 1, "readpos")),
    (ACD % "3", "from_header", "text", "number", ("acds", 1, "from_header")),
    (ACD % "7", "ecf", "check", "true", ("acds", 1, "ecf")),
    (ACD % "7", "ecc", "text", "A caller for you", ("acds", 1, "ecc")),
    (ACD % "8", "contyp", "select", "pickup", ("acds", 1, "contyp")),
    (ACD % "8", "add_adr", "text", "30", ("acds", 1, "add_adr")),
    (ACD % "8", "add_cmc", "text", "R4", ("acds", 1, "add_cmc")),
    (HOOT, "perm", "text", "4*", ("hoots", 1, "perm")),
    (HOOT, "record", "select", "static", ("hoots", 1, "record")),
    (HOOT, "wavfile", "text", "$a/pb_hold.wav", ("hoots", 1, "wavfile")),
    (HOOT, "playback", "select", "false", ("hoots", 1, "playback")),
    (HOOT, "mode", "select", "multicast", ("hoots", 1, "mode")),
    (HOOT, "ip", "text", "239.1.2.3:5004:0", ("hoots", 1, "ip")),
    (HOOT, "codec", "text", "PCMU", ("hoots", 1, "codec")),
]


def set_field(driver, name, kind, value):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select
    field = driver.find_element(By.NAME, name)
    if kind == "select":
        Select(field).select_by_value(value)
    elif kind == "check":
        if field.is_selected() != (value == "true"):
            field.click()
    else:
        field.clear()
        field.send_keys(value)


def shown(driver, name, kind):
    from selenium.webdriver.common.by import By
    field = driver.find_element(By.NAME, name)
    if kind == "check":
        return "true" if field.is_selected() else "false"
    return field.get_attribute("value")


def field_checks(driver, base, root):
    from selenium.webdriver.common.by import By
    pages = []
    for page, *_ in FIELDS:
        if page not in pages:
            pages.append(page)
    for page in pages:
        fields = [f for f in FIELDS if f[0] == page]
        visit(driver, base, page)
        for _, name, kind, value, _ in fields:
            check(shown(driver, name, kind) != value, "%s %s is not %r before" % (page, name, value))
            set_field(driver, name, kind, value)
        driver.find_element(By.ID, "save").click()
        for _, name, kind, value, (table, row, column) in fields:
            wait_stored(root, table, row, column, value)
        visit(driver, base, page)
        for _, name, kind, value, _ in fields:
            check(shown(driver, name, kind) == value, "%s %s shows %r: %r" % (page, name, value, shown(driver, name, kind)))


def prompt_link_checks(driver, base):
    """A recorded prompt has its play and delete links, a field without a
    recording none."""
    from selenium.webdriver.common.by import By
    for page, field in ((ACD % "4", "wavfile3"), (HOOT, "wavfile")):
        visit(driver, base, page)
        links = [unquote(a.get_attribute("href")) for a in driver.find_elements(By.CSS_SELECTOR, "#%s_links a" % field)]
        check(len(links) == 2 and links[0].endswith("playback.wav?file=" + field) and "deletewav=true&file=" + field
              in links[1], "%s: the links of the recorded %s: %r" % (page, field, links))
    visit(driver, base, ACD % "4")
    check(not driver.find_elements(By.CSS_SELECTOR, "#wavfile2_links a"), "no links without a recording")


def queue_call(sip_port, server):
    """A caller waits in 700's queue (nobody is logged in) and hangs up."""
    code, reason, caller, answer = place(sip_port, "700")
    try:
        check(code == 200, "700 answers its caller: %d %s" % (code, reason))
        wait_for(lambda: any("Entering queue 700" in m for _, m in server.messages()), 10 * TIME_SCALE,
                 "the caller waits in the queue")
        bye(caller, answer)
    finally:
        caller.close()


def cells(driver, selector):
    from selenium.webdriver.common.by import By
    return [[c.text.strip() for c in row.find_elements(By.TAG_NAME, "td")]
            for row in driver.find_elements(By.CSS_SELECTOR, selector)]


def report_checks(driver, base, day):
    from selenium.webdriver.common.by import By

    # The day's figures count the calls that began on the group's day (GMT
    # here): a call made before a midnight is no longer in them after it.
    # The day is the GMT day noted before the call.
    def today(figure):
        return figure == "1" or (figure == "0" and utc_day() > day)

    # The older call records are read a few seconds after the start.
    def counted(d):
        d.get(base + ACD % "7")
        figure = d.find_elements(By.ID, "stat_hangup_waiting")
        return figure and today(figure[0].text.strip()) and len(cells(d, "#queue_history tbody tr")) == 2
    wait_until(driver, counted, "the report counts the caller who hung up while waiting and lists both calls")
    check(not console_errors(driver), "dom_acd7.htm: console errors %s" % console_errors(driver))
    waiting = driver.find_element(By.ID, "stat_hangup_waiting").text.strip()
    total = driver.find_element(By.ID, "stat_total_calls").text.strip()
    check(total == waiting, "one call today, the caller who hung up: %s calls, %s hung up" % (total, waiting))
    agents = cells(driver, "#queue_agents tbody tr")
    check(len(agents) == 1 and agents[0][0] == "41", "the agents' table: %r" % agents)
    history = cells(driver, "#queue_history tbody tr")
    check(len(history) == 2, "the history holds both calls: %r" % history)
    check("5551" in history[0][1] and "sip:41@" in history[0][3] and history[0][6] == "01:05",
          "the older call, taken by 41: %r" % history[0])
    check("40" in history[1][1] and history[1][3] == "", "the caller who hung up: %r" % history[1])
    links = driver.find_elements(By.CSS_SELECTOR, "#queue_history tbody tr a")
    check(len(links) == 1 and unquote(links[0].get_attribute("href")).endswith("playrec.wav?file=" + OLD_RECORDING)
          and links[0].find_element(By.TAG_NAME, "img").get_attribute("src").endswith("speaker-new.gif"),
          "the recording link: %r" % [a.get_attribute("outerHTML") for a in links])


def login_summary(driver):
    rows = cells(driver, "#queue_agents tbody tr")
    return rows[0][2] if len(rows) == 1 and rows[0] and rows[0][0] == "41" else None


def agent_code(sip_port, root, code, expected):
    caller = Caller(sip_port, user="41", password="secret41", domain=DOMAIN)
    try:
        caller.call(code, seconds=10)
    finally:
        caller.close()

    def agents():
        text = open(row_file(root, "acds", 1)).read()
        return text.split("<agents>", 1)[1].split("</agents>", 1)[0] if "<agents>" in text else ""
    wait_for(lambda: agents() == expected, 10 * TIME_SCALE, "700's agents after %s" % code)


def utc_day():
    return time.strftime("%Y-%m-%d", time.gmtime())


def supervisor_checks(driver, base, sip_port, root, before, meanwhile):
    """41's agent-group page in its own browser. The agents' figures the
    page is sent are kept for a minute from its first question: before()
    runs before 41 logs in as an agent, meanwhile() after it, both while
    the page waits for the figures to expire."""
    from selenium.webdriver.common.by import By
    from selenium.common.exceptions import StaleElementReferenceException
    from selenium.webdriver.support.ui import WebDriverWait
    log_in(driver, base, "41@" + DOMAIN, USER_PASS, expect_page="usr_index.htm")
    visit(driver, base, "usr_acd.htm")
    driver.find_element(By.CSS_SELECTOR, "#queue_choice a").click()
    wait_until(driver, lambda d: login_summary(d) == "", "the agents' table of the chosen queue, 41 logged out")
    check(not console_errors(driver), "usr_acd.htm: console errors %s" % console_errors(driver))
    driver.execute_script("window.not_reloaded = true;")
    before()

    def refreshed(pattern, day=None):
        # The summary covers the logged-in periods of the group's day (GMT,
        # the domain having no time zone of its own): once a period that
        # ended on the day given is a day old, the summary is empty.
        def condition(d):
            summary = login_summary(d)
            return summary is not None and (re.match(pattern, summary) or
                                            day is not None and summary == "" and utc_day() > day)
        # The rows are replaced as the answers come: one read a moment ago
        # may be gone, which only means "look again".
        WebDriverWait(driver, FIGURES_WAIT, poll_frequency=0.5,
                      ignored_exceptions=[StaleElementReferenceException]).until(condition)
        check(driver.execute_script("return window.not_reloaded === true;"), "the page was not reloaded")
    agent_code(sip_port, root, "*64", "41")
    meanwhile()
    refreshed(r"^\d\d:\d\d- \(")
    logged_out = utc_day()
    agent_code(sip_port, root, "*65", "")
    # While the figures of the logout are kept from the page, the queue's
    # calls refresh too, with the page's state words.
    code, reason, caller, answer = place(sip_port, "700")
    try:
        check(code == 200, "700 answers its caller: %d %s" % (code, reason))
        WebDriverWait(driver, 20 * TIME_SCALE, poll_frequency=0.5,
                      ignored_exceptions=[StaleElementReferenceException]).until(
            lambda d: any("40" in row[0] and row[2] == "waiting" for row in cells(d, "#queue_calls tbody tr")))
        bye(caller, answer)
    finally:
        caller.close()
    WebDriverWait(driver, 20 * TIME_SCALE, poll_frequency=0.5,
                  ignored_exceptions=[StaleElementReferenceException]).until(
        lambda d: not cells(d, "#queue_calls tbody tr"))
    check(driver.execute_script("return window.not_reloaded === true;"), "the page was not reloaded")
    refreshed(r"^\d\d:\d\d-\d\d:\d\d \(", logged_out)
    check(not console_errors(driver), "usr_acd.htm: console errors %s" % console_errors(driver))
    log_out(driver)


def main(binary):
    def cases(root, sip_port, phones, server):
        base = "http://127.0.0.1:%d/" % server.http_port
        with tempfile.TemporaryDirectory(prefix="tarvelo_chromium_") as profile, \
                tempfile.TemporaryDirectory(prefix="tarvelo_chromium_") as agent_profile:
            driver = browser(profile)
            agent = None
            try:
                # The administrator's pages while 41's page, in a browser of
                # its own, waits for the agents' figures to expire.
                def pages():
                    log_in(driver, base, "admin", admin_password(root), expect_page="dom_index.htm")
                    prompt_link_checks(driver, base)
                    # The call first: the fields then give the group a welcome.
                    day = utc_day()
                    queue_call(sip_port, server)
                    report_checks(driver, base, day)

                def fields():
                    field_checks(driver, base, root)
                    log_out(driver)
                agent = browser(agent_profile)
                supervisor_checks(agent, base, sip_port, root, pages, fields)
            finally:
                if agent:
                    agent.quit()
                driver.quit()
    run_with_phones(binary, write_root, [], cases, ALLOWED)
    print("web acd pages: ok")


if __name__ == "__main__":
    main(sys.argv[1])
