"""The choices and views of the built-in pages in a real headless Chromium.
The domain administrator picks music on hold and the ring-back tone of the
domain, the ring melody, music and ring-back of a hunt group and of an
agent group, the music of a conference room and a park orbit, the
announcements of an auto attendant's menu and the service flag of an
extension's cell phone from select boxes that offer exactly the stored
choices of the domain; each saved choice is in the row file. The domain
status links the domain's dial plans, the extension editor shows the
extension's photo, and the maintenance page lists the audio files held in
memory (an auto attendant's welcome, while a caller hears it) with a
link that drops one. A user sees his photo, his recorded calls and the marks of his
weak password and PIN, in German. Every field that names an account suggests the
matching names of the domain as a prefix is typed. Every wait is bounded."""

import os
import sys
from urllib.parse import unquote

from tarvelo_harness import check, wait_stored, write_binary_table, write_table
from web_login_test import admin_password, console_errors, log_in, log_out, served_browser, visit, wait_until
import baresip_phone

DOMAIN = "example.test"
USER_PASS = "aaaaaaaaaa"  # one counted character: weak under "medium"
WEAK_PIN = "1111"
PHOTO = b"\x89PNG\r\n\x1a\n" + b"\0" * 64
# Names of the domain's accounts: (users row, type, type row, name).
ACCOUNTS = [
    (1, "extensions", 1, "41"),
    (2, "hunts", 1, "600"),
    (3, "acds", 1, "700"),
    (4, "attendants", 1, "800"),
    (5, "srvflags", 1, "900"),
    (6, "conferences", 1, "810"),
    (7, "orbits", 1, "820"),
    (8, "extensions", 2, "42"),
    (9, "ivrnodes", 1, "830"),
]
WELCOME = "audio_en/aa_welcome_auto.wav"
RECORDING = "recordings/rec-1.wav"
ALLOWED = [r"^Could not find a trunk", r"^Attendant: "]


def write_root(root):
    write_table(root, "domains", {1: {"name": DOMAIN}})
    write_table(root, "domain_alias", {1: {"domain": "1", "name": DOMAIN}})
    write_table(root, "users", {u: {"alias": str(u), "type": t, "domain": "1", "id": str(r)}
                                for u, t, r, _ in ACCOUNTS})
    write_table(root, "user_alias", {u: {"user": str(u), "domain": "1", "name": n} for u, _, _, n in ACCOUNTS})
    write_table(root, "extensions", {
        1: {"web_pass": USER_PASS, "password": USER_PASS, "mb_pin": WEAK_PIN, "first_name": "Anna",
            "display_name": "Lind", "lang_web": "de", "picture": "http://{x-pre-http}/images/photo1.png"},
        2: {"web_pass": "Strong-Pass-42-x9K", "password": "Strong-Pass-42-x9K", "first_name": "Bert", "display_name": "Berg"}})
    write_table(root, "hunts", {1: {"display": "Sales"}})
    # No agent is logged in: a caller waits with the group's music.
    write_table(root, "acds", {1: {"display": "Support", "agents": "42"}})
    write_table(root, "attendants", {1: {"display": "Welcome"}})
    write_table(root, "srvflags", {1: {"display": "Night switch"}})
    write_table(root, "conferences", {1: {"name": "Board"}})
    write_table(root, "orbits", {1: {"name": "Lot"}})
    write_table(root, "ivrnodes", {1: {"display": "Menu"}})
    write_table(root, "mohs", {1: {"name": "audio_moh/shared.wav"}, 2: {"name": "audio_moh/ours.wav", "domain": "1"},
                               3: {"name": "audio_moh/theirs.wav", "domain": "2"}})
    write_table(root, "dial_plan", {1: {"name": "Office plan", "domain": "1"}})
    # The user's recorded call; his voice message and another's recording are no recorded calls of his.
    write_table(root, "messages", {
        1: {"user": "1", "type": "record", "from": "5551", "to": "41", "duration": "63", "filename": RECORDING},
        2: {"user": "1", "from": "5553", "to": "41", "duration": "9", "filename": "recordings/vm-2.wav"},
        3: {"user": "8", "type": "record", "from": "5554", "to": "42", "duration": "7", "filename": "recordings/r3.wav"}})
    write_binary_table(root, "adrbook", {
        1: {"domain": "1", "user": "", "speed": "*12", "number": "5551", "first": "Carl", "name": "Shared"},
        2: {"domain": "1", "user": "1", "speed": "*13", "number": "5552", "first": "Dora", "name": "Own"}})
    # A language folder counts once it has its digit prompts.
    for folder, name in (("audio_en", "bi_1.wav"), ("audio_en", "aa_sales.wav"), ("audio_en", "aa_support.wav"),
                         ("recordings", "photo1.png")):
        os.makedirs(os.path.join(root, folder), exist_ok=True)
        with open(os.path.join(root, folder, name), "wb") as f:
            f.write(PHOTO if name.endswith(".png") else b"RIFF" + b"\0" * 60)
    baresip_phone.make_tone(os.path.join(root, WELCOME), 440, seconds=40)
    for path in (RECORDING, "recordings/vm-2.wav", "recordings/r3.wav"):
        baresip_phone.make_tone(os.path.join(root, path), 440, seconds=1)


def select_of(driver, name):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select
    return Select(driver.find_element(By.NAME, name))


def offered(driver, name):
    return [(o.get_attribute("value"), o.text.strip()) for o in select_of(driver, name).options]


# The select boxes: page, select name, the choices offered (value, label),
# the value chosen, and where it is stored (table, row, column).
MOH_CHOICES = [("1", "audio_moh/shared.wav"), ("2", "audio_moh/ours.wav")]
SELECTS = [
    ("dom_settings.htm", "moh", [("", "The system's music")] + MOH_CHOICES, "2", ("domains", 1, "moh")),
    ("dom_settings.htm", "rb", [("", "The usual ring-back tone")] + MOH_CHOICES, "1", ("domains", 1, "rb")),
    ("dom_hunt1.htm?id=2", "hunts:melody:xrow",
     [("", "The phones' own ring tone"), ("external", "External call"), ("internal", "Internal call"),
      ("ring2", "Ring tone 2"), ("ring3", "Ring tone 3")], "ring2", ("hunts", 1, "melody")),
    ("dom_hunt1.htm?id=2", "hunts:moh:xrow", [("", "The domain's music")] + MOH_CHOICES, "2", ("hunts", 1, "moh")),
    ("dom_hunt1.htm?id=2", "users:rf:id", [("", "The domain's ring-back tone")] + MOH_CHOICES, "1",
     ("users", 2, "rf")),
    ("dom_acd3.htm?id=3", "acds:moh:xrow", [("", "The domain's music")] + MOH_CHOICES, "2", ("acds", 1, "moh")),
    ("dom_acd3.htm?id=3", "acds:melody:xrow",
     [("", "The phones' own ring tone"), ("external", "External call"), ("internal", "Internal call"),
      ("ring2", "Ring tone 2"), ("ring3", "Ring tone 3")], "internal", ("acds", 1, "melody")),
    ("dom_conf.htm?id=6", "conferences:moh:xrow", [("", "The domain's music")] + MOH_CHOICES, "2",
     ("conferences", 1, "moh")),
    ("dom_orbit.htm?id=7", "orbits:moh:xrow", [("", "The domain's music")] + MOH_CHOICES, "1", ("orbits", 1, "moh")),
    # Only the announcements whose files the language has are offered.
    ("dom_att2.htm?id=4", "prompt_3",
     [("", "None"), ("lang", "The other language"), ("aa_sales", "Sales"), ("aa_support", "Support")], "aa_support",
     ("attendants", 1, "prompt_3")),
    ("dom_ext4.htm?id=1", "cell_night",
     [("", "Always"), ("specify", "Only outside the office hours below"), ("5", "Night switch")], "5",
     ("extensions", 1, "cell_night")),
]
SAVE_BUTTON = {"dom_settings.htm": "editdomain"}


def select_checks(driver, base, root):
    from selenium.webdriver.common.by import By
    for page, name, choices, value, (table, row, column) in SELECTS:
        visit(driver, base, page)
        check(offered(driver, name) == choices, "%s %s offers %r" % (page, name, offered(driver, name)))
        select_of(driver, name).select_by_value(value)
        driver.find_element(By.ID, SAVE_BUTTON.get(page, "save")).click()
        wait_stored(root, table, row, column, value)
        visit(driver, base, page)
        chosen = select_of(driver, name).first_selected_option.get_attribute("value")
        check(chosen == value, "%s %s shows the stored %r: %r" % (page, name, value, chosen))


def view_checks(driver, base):
    from selenium.webdriver.common.by import By
    visit(driver, base, "dom_status.htm")
    links = driver.find_elements(By.CSS_SELECTOR, "#dial_plan_links a")
    check([a.text for a in links] == ["Office plan"], "the dial plans are linked: %r" % [a.text for a in links])
    links[0].click()
    # The link asks the editor for the plan (dialplanedit) with the session's token.
    wait_until(driver, lambda d: d.current_url.endswith("/dom_dialplan_edit.htm") and d.find_elements(
        By.ID, "plan_name") and d.find_element(By.ID, "plan_name").get_attribute("value") == "Office plan",
        "the link opens the plan")
    visit(driver, base, "dom_ext.htm?id=1")
    photo = driver.find_elements(By.CSS_SELECTOR, "#current_picture img")
    check(photo and photo[0].get_attribute("src").endswith("/images/photo1.png"), "the extension's photo is shown")
    wait_until(driver, lambda d: d.execute_script("return arguments[0].complete && arguments[0].naturalWidth >= 0;",
                                                  photo[0]), "the photo is loaded")


def wav_cache_checks(driver, base, sip_port):
    """While a caller hears the auto attendant's welcome, the file is held
    in memory: it is listed, and its link drops it from the list."""
    from selenium.webdriver.common.by import By
    phone = baresip_phone.Phone("42", "Strong-Pass-42-x9K", DOMAIN, sip_port)
    try:
        phone.wait_registered()
        phone.dial("800")

        def cached(d):
            return [c.text for c in d.find_elements(By.CSS_SELECTOR, "#wav_cache td.cText")]

        def listed(d):
            d.get(base + "reg_maintenance.htm")
            return WELCOME in cached(d)
        wait_until(driver, listed, "the welcome is listed as held in memory")
        check(not console_errors(driver), "reg_maintenance.htm: console errors %s" % console_errors(driver))
        link = driver.find_element(By.CSS_SELECTOR, "#wav_cache a")
        check(unquote(link.get_attribute("href")).endswith("reg_maintenance.htm?clear_wavcache=true&file=" + WELCOME),
              "the drop link: %s" % link.get_attribute("href"))
        link.click()
        wait_until(driver, lambda d: d.switch_to.alert, "the question before dropping")
        driver.switch_to.alert.accept()
        wait_until(driver, lambda d: d.find_elements(By.ID, "action_result")
                   and "dropped" in d.find_element(By.ID, "action_result").text, "the page says the file was dropped")
        # The media side drops it a moment after the page said so.
        wait_until(driver, lambda d: not listed(d), "the list no longer holds it")
        phone.hangup()
    finally:
        phone.stop()


# Type-ahead: page, field name, typed prefix, a value the list offers. A
# field for any account matches the first name or display text of the
# account (its name when it has neither); the others match the name.
SUGGESTIONS = [
    ("dom_att2.htm?id=4", "operator", "4", "41"),
    ("dom_att2.htm?id=4", "flag", "9", "900"),
    ("dom_att2.htm?id=4", "code_2", "Me", "830"),
    ("dom_hunt1.htm?id=2", "flag", "9", "900"),
    ("dom_hunt1.htm?id=2", "st4_ext", "Bo", "810"),
    ("dom_acd6.htm?id=3", "flag", "9", "900"),
    ("dom_acd6.htm?id=3", "all_logged_out", "We", "800"),
    ("dom_acd3.htm?id=3", "redirect", "Sa", "600"),
    ("dom_acd4.htm?id=3", "wait_dest", "Lo", "820"),
    ("dom_acd5.htm?id=3", "key1", "be", "42"),
    ("dom_acd2.htm?id=3", "escagents", "4", "42"),
    ("dom_ext.htm?id=1", "cfb", "Su", "700"),
    ("dom_ext3.htm?id=1", "pickups", "4", "42"),
    ("dom_adrbook.htm", "speed", "*1", "*12"),
]
USER_SUGGESTIONS = [
    ("usr_redirection.htm", "cfn", "We", "800"),
    ("usr_lists.htm", "buddies", "4", "42"),
    ("usr_adrbook.htm", "search", "do", "5552"),
]


def suggestion_checks(driver, base, cases):
    from selenium.webdriver.common.by import By
    for page, name, typed, wanted in cases:
        visit(driver, base, page)
        field = driver.find_element(By.NAME, name)
        field.clear()
        field.send_keys(typed)
        wait_until(driver, lambda d: d.execute_script(
            "var l = document.getElementById(arguments[0].getAttribute('list')), wanted = arguments[1];"
            "return l && Array.prototype.some.call(l.options, function (o) { return o.value === wanted; });",
            field, wanted), "%s %s suggests %s for %s" % (page, name, wanted, typed))


def user_checks(driver, base):
    from selenium.webdriver.common.by import By
    log_in(driver, base, "41@" + DOMAIN, USER_PASS, expect_page="usr_index.htm")
    photo = driver.find_elements(By.CSS_SELECTOR, "#user_photo img")
    check(photo and photo[0].get_attribute("src").endswith("/images/photo1.png"), "the user sees his photo")
    visit(driver, base, "usr_settings.htm")
    for mark in ("sip_password_weak", "web_password_weak"):
        check(driver.find_elements(By.CSS_SELECTOR, "#%s img[title=Schwach]" % mark), "the weak mark %s, in German" % mark)
    check("Das bisherige Kennwort ist schwach" in driver.page_source, "the note is in German")
    visit(driver, base, "usr_recording.htm")
    rows = driver.find_elements(By.CSS_SELECTOR, "#recording_list tbody tr")
    check(len(rows) == 1 and "5551" in rows[0].text and "63" in rows[0].text, "the user's recorded call: %r"
          % [r.text for r in rows])
    play = rows[0].find_element(By.CSS_SELECTOR, "a").get_attribute("href")
    check(unquote(play).endswith("playrec.wav?file=" + RECORDING), "its play link: %s" % play)
    check("Meine aufgenommenen Gespräche" in driver.page_source, "the list's heading is in German")
    visit(driver, base, "usr_mailbox.htm")
    check(driver.find_elements(By.CSS_SELECTOR, "#mb_pin_weak img[title=Schwach]"), "the weak PIN is marked, in German")
    check("Die bisherige PIN ist leicht zu erraten" in driver.page_source, "the PIN note is in German")
    suggestion_checks(driver, base, USER_SUGGESTIONS)
    log_out(driver)
    # An account with a strong password gets no mark.
    log_in(driver, base, "42@" + DOMAIN, "Strong-Pass-42-x9K", expect_page="usr_index.htm")
    visit(driver, base, "usr_settings.htm")
    check(not driver.find_elements(By.CSS_SELECTOR, "#web_password_weak img"), "no mark on a strong password")
    check(not driver.find_elements(By.CSS_SELECTOR, "#user_photo img"), "no photo without a picture")
    log_out(driver)


def main(binary):
    check(baresip_phone.available(), "baresip with ctrl_tcp is installed")
    with served_browser(binary, {"password_policy": "medium"}, prepare=write_root,
                        allowed=ALLOWED) as (server, driver, base):
        root = server.root
        ports = server.ports
        # With a single domain the administrator lands in it.
        log_in(driver, base, "admin", admin_password(root), expect_page="dom_index.htm")
        select_checks(driver, base, root)
        view_checks(driver, base)
        # The address book is read some seconds after the start; its speed
        # dials are suggested once it is in memory.
        server.wait_for(r"^Table adrbook: Finished reading 2 rows$", 30)
        suggestion_checks(driver, base, SUGGESTIONS)
        wav_cache_checks(driver, base, ports["sip"])
        log_out(driver)
        user_checks(driver, base)
    print("web page choices: ok")


if __name__ == "__main__":
    main(sys.argv[1])
