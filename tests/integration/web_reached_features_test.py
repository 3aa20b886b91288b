"""Operations that the built-in pages reach, used in a headless Chromium on
the real binary as the people who need them would. A domain administrator
switches the cell-phone menu off, allows intercom to every extension and
resets an extension from the account list's menu (the reset asks first and
keeps the passwords, PIN and MAC address); removes a further name of an
account with its link; deletes a trunk with the trunk list's link (a "no"
to the question keeps it); opens a dial plan from the status page and
deletes it in its editor; sees the auto attendants, IVR nodes and
conference rooms offered while typing where a call is sent; is stopped by
the page from saving a service flag that does not exist; and opens an
account by its name. The system administrator writes a text file from the
maintenance page (a path outside the program's folder is refused), and
every page is as wide as the setting web_width says. A user's home page
follows his extension by itself (a pushed page): its button switches
do-not-disturb on, a change made elsewhere shows there within seconds
without a reload, and it gives the address of the phone menu, which
serves the menu. Every page without a console error and with every marker
filled; screenshots go to test-artefacts/web_reached_features next to the
binary. Every wait is bounded."""

import base64
import http.client
import os
import re
import sys
import time
from urllib.parse import urlencode

from tarvelo_harness import check, fail, progress_scale, write_table
from web_list_actions_test import by_id, row_file, settled, submit
from web_login_test import (admin_password, log_in, log_out, post_login, request, served_browser, session_cookie,
                            wait_until)

DOMAINS = {1: "example.test", 2: "other.test"}
ADMIN, ADMIN_PASS = "40", "dom-Admin-Pass-40"
USER, USER_PASS = "43", "user-Pass-43x"
WEB_WIDTH = 724
# Accounts by users row: (type, type row, alias name, domain).
ACCOUNTS = {1: ("extensions", 1, ADMIN, 1), 2: ("extensions", 2, "41", 1), 3: ("extensions", 3, "42", 1),
            4: ("extensions", 4, USER, 1), 5: ("hunts", 1, "300", 1), 6: ("srvflags", 1, "night", 1),
            7: ("attendants", 1, "500", 1), 8: ("conferences", 1, "501", 1), 9: ("ivrnodes", 1, "502", 1),
            10: ("extensions", 5, "503", 1), 11: ("extensions", 6, "60", 2)}
SECOND_NAME = 12  # the user_alias row of 41's further name 4100
# The path outside the program's folder that the test tries.
ALLOWED = [r"^write_file: refused \.\./outside\.txt, which is no path inside the root directory$"]


def write_accounts(root):
    write_table(root, "domains", {n: {"name": name} for n, name in DOMAINS.items()})
    write_table(root, "domain_alias", {n: {"domain": str(n), "name": name} for n, name in DOMAINS.items()})
    write_table(root, "users", {row: {"alias": str(row), "type": kind, "domain": str(domain), "id": str(type_row)}
                                for row, (kind, type_row, _, domain) in ACCOUNTS.items()})
    aliases = {row: {"user": str(row), "domain": str(domain), "name": name, "display": name}
               for row, (_, _, name, domain) in ACCOUNTS.items()}
    aliases[SECOND_NAME] = {"user": "2", "domain": "1", "name": "4100", "display": "4100"}
    write_table(root, "user_alias", aliases)
    write_table(root, "extensions", {
        1: {"web_pass": ADMIN_PASS, "admin": "true", "password": "x7#Kq9!mZ2$v40"},
        2: {"password": "x7#Kq9!mZ2$v41", "web_pass": "web-Pass-41x", "mb_pin": "4711", "mac": "0004f2a1b2c3",
            "first_name": "Ann", "email_address": "ann@example.test", "cfa": "42"},
        3: {"password": "x7#Kq9!mZ2$v42", "first_name": "Bob"},
        4: {"password": "x7#Kq9!mZ2$v43", "web_pass": USER_PASS, "first_name": "Cleo"},
        5: {"password": "x7#Kq9!mZ2$v53"},
        6: {"password": "x7#Kq9!mZ2$v60"}})
    write_table(root, "hunts", {1: {"display": "Sales"}})
    write_table(root, "srvflags", {1: {"display": "Night service"}})
    write_table(root, "attendants", {1: {"display": "Reception"}})
    write_table(root, "conferences", {1: {"name": "Bridge"}})
    write_table(root, "ivrnodes", {1: {"display": "Menu"}})
    write_table(root, "trunks", {1: {"name": "Alpha", "type": "register", "domain": "1"},
                                 2: {"name": "Beta", "type": "gateway", "domain": "1"},
                                 3: {"name": "Faraway", "type": "gateway", "domain": "2"}})
    write_table(root, "dial_plan", {1: {"name": "Main", "domain": "1"}, 2: {"name": "Night plan", "domain": "1"}})
    write_table(root, "dial_plan_entry", {1: {"id": "2", "preference": "100", "trunk": "1", "pattern": "0*"},
                                          2: {"id": "1", "preference": "100", "trunk": "1", "pattern": "9*"}})


def wait_file(root, table, row, condition, what):
    deadline = time.time() + 10 * progress_scale()
    while time.time() < deadline:
        if condition(row_file(root, table, row)):
            return
        time.sleep(0.1)
    fail("%s: %r" % (what, row_file(root, table, row)))


def choose(driver, select_id, value):
    from selenium.webdriver.support.ui import Select
    Select(by_id(driver, select_id)).select_by_value(value)


def open_accounts(driver, base):
    from selenium.webdriver.common.by import By
    driver.get(base + "dom_accounts.htm?view_type=all&skip=0")
    wait_until(driver, lambda d: d.find_elements(By.ID, "account_list"), "the account list")


def run_on(driver, base, names, operation, answer=None):
    """Ticks the rows of the alias names, chooses the operation in the
    account list's menu and runs it (answering its question, if any)."""
    from selenium.webdriver.common.by import By
    open_accounts(driver, base)
    for alias in names:
        driver.find_element(By.NAME, "extensions_%d" % alias).click()
    choose(driver, "acc_action", operation)
    if answer is None:
        submit(driver, by_id(driver, "run_action"))
        return
    old = driver.find_element(By.TAG_NAME, "html")
    by_id(driver, "run_action").click()
    wait_until(driver, lambda d: d.switch_to.alert, "the question before " + operation)
    if answer:
        driver.switch_to.alert.accept()
        wait_until(driver, lambda d: d.find_element(By.TAG_NAME, "html").id != old.id, "the page after " + operation)
    else:
        driver.switch_to.alert.dismiss()


def account_list_checks(driver, base, root, artefacts):
    from selenium.webdriver.common.by import By
    run_on(driver, base, [2, 3], "turnoff_vpa")
    for row in (2, 3):
        wait_file(root, "extensions", row, lambda r: r.get("no_vpa") == "true", "the cell-phone menu is off")
    check(row_file(root, "extensions", 4).get("no_vpa") is None, "an unticked extension keeps its cell-phone menu")
    run_on(driver, base, [2], "intercom_all")
    wait_file(root, "extensions", 2, lambda r: r.get("picom") == "*", "41 may intercom everybody")
    check(row_file(root, "extensions", 3).get("picom") is None, "42 was not ticked")

    # The reset asks first: "no" leaves the extension as it is.
    run_on(driver, base, [2], "cleanup_ext", answer=False)
    check(row_file(root, "extensions", 2).get("first_name") == "Ann", "a reset that was not confirmed changes nothing")
    run_on(driver, base, [2], "cleanup_ext", answer=True)
    wait_file(root, "extensions", 2, lambda r: not r.get("first_name"), "the reset empties 41's settings")
    kept = row_file(root, "extensions", 2)
    for column, value in (("password", "x7#Kq9!mZ2$v41"), ("web_pass", "web-Pass-41x"), ("mb_pin", "4711"),
                          ("mac", "0004f2a1b2c3")):
        # The MAC address is written back as the system spells it.
        check((kept.get(column) or "").lower() == value.lower(), "the reset keeps %s: %r" % (column, kept))
    for column in ("email_address", "cfa", "picom", "no_vpa"):
        check(not kept.get(column), "the reset clears %s: %r" % (column, kept))
    check(row_file(root, "extensions", 3).get("first_name") == "Bob", "42 was not reset")
    settled(driver, "dom_accounts.htm", artefacts, "dom_accounts.png")

    # A further name of 41 goes with its own link; 41 keeps its main name.
    open_accounts(driver, base)
    rows = [r for r in driver.find_elements(By.CSS_SELECTOR, "#account_list tr") if "4100" in r.text]
    check(len(rows) == 1, "the list shows 41's further name once: %r" % by_id(driver, "account_list").text)
    submit(driver, rows[0].find_element(By.CSS_SELECTOR, "a.cRemoveName"), confirm=True)
    check(row_file(root, "user_alias", SECOND_NAME) is None, "the further name's row is gone")
    check(row_file(root, "user_alias", 2).get("name") == "41", "the main name stays")
    listed = by_id(driver, "account_list").text
    check("4100" not in listed and "41" in listed, "the list after the removal: %r" % listed)
    check(not driver.find_elements(By.CSS_SELECTOR, "#account_list a.cRemoveName"), "no further name is left to remove")
    settled(driver, "dom_accounts.htm", artefacts)


def trunk_checks(driver, base, root, artefacts):
    from selenium.webdriver.common.by import By

    def delete_link(name):
        for row in driver.find_elements(By.CSS_SELECTOR, "#trunk_list tr"):
            if name in row.text:
                return row.find_element(By.CSS_SELECTOR, "td.delete a")
        fail("no trunk row shows %s: %r" % (name, by_id(driver, "trunk_list").text))

    by_id(driver, "menu_trunks").click()
    wait_until(driver, lambda d: d.find_elements(By.ID, "trunk_list"), "the trunk list")
    delete_link("Beta (2)").click()
    wait_until(driver, lambda d: d.switch_to.alert, "the question before the deletion")
    driver.switch_to.alert.dismiss()
    check(row_file(root, "trunks", 2) is not None and "Beta (2)" in by_id(driver, "trunk_list").text,
          "a \"no\" keeps the trunk")
    submit(driver, delete_link("Beta (2)"), confirm=True)
    listed = by_id(driver, "trunk_list").text
    check("Beta" not in listed and "Alpha (1)" in listed, "the list after the deletion: %r" % listed)
    check(row_file(root, "trunks", 2) is None and row_file(root, "trunks", 3) is not None,
          "the trunk's file is gone, the other domain's trunk stays")
    settled(driver, "dom_trunks.htm", artefacts, "dom_trunks_delete.png")


def dial_plan_checks(driver, base, root, artefacts):
    from selenium.webdriver.common.by import By
    driver.get(base + "dom_status.htm")
    wait_until(driver, lambda d: d.find_elements(By.ID, "dial_plan_links"), "the status page")
    submit(driver, driver.find_element(By.LINK_TEXT, "Night plan"))
    wait_until(driver, lambda d: d.find_elements(By.ID, "dial_plan_form"), "the dial plan editor")
    check(by_id(driver, "plan_name").get_attribute("value") == "Night plan", "the editor shows the plan chosen")
    settled(driver, "dom_dialplan_edit.htm", artefacts, "dom_dialplan_edit.png")
    submit(driver, by_id(driver, "delete_plan"), confirm=True)
    wait_until(driver, lambda d: d.find_elements(By.ID, "dial_plan_list"), "the list of dial plans")
    listed = by_id(driver, "dial_plan_list").text
    check("Night plan" not in listed and "Main" in listed, "the list after the deletion: %r" % listed)
    check(row_file(root, "dial_plan", 2) is None and row_file(root, "dial_plan_entry", 1) is None,
          "the plan goes with its entry")
    check(row_file(root, "dial_plan", 1) is not None and row_file(root, "dial_plan_entry", 2) is not None,
          "the other plan and its entry stay")
    settled(driver, "dom_dialplans.htm", artefacts)


def offered(driver, field_id, typed):
    """The values the field's drop-down offers once the text is typed."""
    field = by_id(driver, field_id)
    field.clear()
    driver.execute_script("arguments[0].dataset.shown = '';"
                          "arguments[0].addEventListener('suggestions-shown', function (e) {"
                          " e.target.dataset.shown = 'yes'; });", field)
    field.send_keys(typed)
    wait_until(driver, lambda d: field.get_attribute("data-shown") == "yes", "suggestions for " + field_id)
    return sorted(driver.execute_script(
        "return Array.prototype.map.call(arguments[0].list.options, function (o) { return o.value; });", field))


def suggestion_checks(driver, base, artefacts):
    from selenium.webdriver.common.by import By
    driver.get(base + "dom_trunk_edit.htm?trunk=1")
    wait_until(driver, lambda d: d.find_elements(By.ID, "dial_extension"), "the trunk editor")
    values = offered(driver, "dial_extension", "50")
    check(values == ["500", "501", "502"], "the trunk's destination offers the attendant, room and node: %r" % values)
    settled(driver, "dom_trunk_edit.htm", artefacts, "dom_trunk_edit_suggest.png")
    driver.get(base + "dom_hunt1.htm?id=5")
    wait_until(driver, lambda d: d.find_elements(By.ID, "night"), "the hunt group's night page")
    values = offered(driver, "night", "5")
    check(values == ["500", "502"], "the night destination offers the attendant and the node: %r" % values)


def service_flag_checks(driver, base, root, artefacts):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    driver.get(base + "dom_hunt1.htm?id=5")
    wait_until(driver, lambda d: d.find_elements(By.ID, "flag"), "the hunt group's night page")
    flag = by_id(driver, "flag")
    flag.clear()
    flag.send_keys("night nosuch", Keys.TAB)
    note = lambda d: d.find_element(By.CSS_SELECTOR, "#flag ~ .cVerify").text
    wait_until(driver, lambda d: "nosuch" in note(d), "the page names the unknown flag")
    text = note(driver)
    check(text.startswith("No service flag of this domain: nosuch.") and "Correct the name" in text,
          "the note says what is wrong and what to do: %r" % text)
    driver.save_screenshot(os.path.join(artefacts, "dom_hunt1_flag.png"))
    by_id(driver, "save").click()
    check(driver.execute_script("return !document.getElementById('flag').checkValidity();"),
          "the form is held back while the name is unknown")
    check(not (row_file(root, "hunts", 1) or {}).get("flag"), "nothing was saved")
    flag.clear()
    flag.send_keys("night", Keys.TAB)
    wait_until(driver, lambda d: note(d) == "" and d.execute_script(
        "return document.getElementById('flag').checkValidity();"), "the known flag clears the note")
    submit(driver, by_id(driver, "save"))
    wait_file(root, "hunts", 1, lambda r: (r or {}).get("flag") == "night", "the known flag is saved")
    settled(driver, "dom_hunt1.htm", artefacts)


def open_account_checks(driver, base, artefacts):
    from selenium.webdriver.common.by import By
    driver.get(base + "dom_account_search.htm")
    wait_until(driver, lambda d: d.find_elements(By.ID, "account_open"), "the account search page")
    by_id(driver, "account_open_name").send_keys("nobody")
    by_id(driver, "account_open_go").click()
    wait_until(driver, lambda d: "nobody" in by_id(d, "account_open_error").text, "the unknown name is reported")
    check(by_id(driver, "account_open_error").text.startswith("No account of this domain has this name"),
          "the error says what to do: %r" % by_id(driver, "account_open_error").text)
    check(driver.current_url.endswith("/dom_account_search.htm"), "an unknown name opens nothing")
    settled(driver, "dom_account_search.htm", artefacts, "dom_account_search_open.png")
    for name, page, marker in (("300", "dom_hunt.htm?id=5", "Sales"), ("41", "dom_ext.htm?id=2", "41")):
        field = by_id(driver, "account_open_name")
        field.clear()
        field.send_keys(name)
        by_id(driver, "account_open_go").click()
        wait_until(driver, lambda d: d.current_url.endswith("/" + page), "%s opens %s" % (name, page))
        wait_until(driver, lambda d: d.find_elements(By.ID, "extension_names"), "the editor of " + name)
        check(marker in driver.page_source, "the editor is the account's: %s" % name)
        driver.back()
        wait_until(driver, lambda d: d.find_elements(By.ID, "account_open"), "back on the search page")


def write_file_checks(driver, base, root, artefacts):
    from selenium.webdriver.common.by import By
    driver.get(base + "reg_maintenance.htm")
    wait_until(driver, lambda d: d.find_elements(By.ID, "write_form"), "the maintenance page")
    text = "Grüße von der Anlage\nline two\n"
    by_id(driver, "write_path").send_keys("tftp/notes/hello.txt")
    by_id(driver, "write_text").send_keys(text)
    submit(driver, by_id(driver, "write_file"), confirm=True)
    check("1 file(s) written." in by_id(driver, "action_result").text, "the page says the file was written")
    with open(os.path.join(root, "tftp", "notes", "hello.txt"), "rb") as f:
        check(f.read() == text.encode("utf-8"), "the file holds the text as typed, in UTF-8")
    settled(driver, "reg_maintenance.htm", artefacts, "reg_maintenance_write.png")
    by_id(driver, "write_path").send_keys("../outside.txt")
    by_id(driver, "write_text").send_keys("no")
    submit(driver, by_id(driver, "write_file"), confirm=True)
    check("refused" in by_id(driver, "action_error").text, "a path outside is refused: %r" %
          by_id(driver, "action_error").text)
    check(not os.path.exists(os.path.join(os.path.dirname(root), "outside.txt")), "nothing was written outside")
    # Every page is as wide as the setting says, less its margins.
    width = driver.execute_script("return getComputedStyle(document.querySelector('main.cContent')).maxWidth;")
    check(width == "%dpx" % (WEB_WIDTH - 24), "the page's width follows web_width: %r" % width)


def phone_menu(port, address):
    """The phone's GET of the menu address with its Basic credentials."""
    path = re.sub(r"^http://[^/]+", "", address)
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30 * progress_scale())
    try:
        credentials = base64.b64encode(("%s@%s:%s" % (USER, DOMAINS[1], USER_PASS)).encode()).decode()
        connection.request("GET", path, headers={"Authorization": "Basic " + credentials, "Host": "127.0.0.1:%d" % port})
        answer = connection.getresponse()
        return answer.status, answer.read().decode("utf-8", "replace")
    finally:
        connection.close()


def live_checks(driver, base, root, port, artefacts):
    from selenium.webdriver.common.by import By
    log_in(driver, base, USER + "@" + DOMAINS[1], USER_PASS, expect_page="usr_index.htm")
    wait_until(driver, lambda d: by_id(d, "live_box").find_elements(By.ID, "live_dnd"), "the pushed box")
    check(by_id(driver, "live_dnd").text == "off" and by_id(driver, "live_cfa").text == "nobody",
          "the box shows the extension's state: %r" % by_id(driver, "live_box").text)
    address = by_id(driver, "phone_menu_address").text
    check(address == "http://127.0.0.1:%d/velk/menu.xml?auth=basic" % port, "the phone menu's address: %r" % address)
    status, menu = phone_menu(port, address)
    check(status == 200 and "<VelkIPPhoneTextMenu>" in menu, "the address serves the menu: %s %r" % (status, menu[:200]))
    settled(driver, "usr_index.htm", artefacts, "usr_index_live.png")

    # The box's button switches do-not-disturb on.
    submit(driver, by_id(driver, "editaccount"))
    wait_until(driver, lambda d: d.find_elements(By.ID, "live_dnd") and by_id(d, "live_dnd").text == "on",
               "the box after the button")
    wait_file(root, "extensions", 4, lambda r: r.get("dnd") == "true", "do-not-disturb is on")
    check(by_id(driver, "editaccount").get_attribute("value") == "Switch do-not-disturb off",
          "the button now offers the other way: %r" % by_id(driver, "editaccount").get_attribute("value"))

    # A change made elsewhere (the user's other browser) shows without a reload.
    driver.execute_script("window.still_the_same_page = true;")
    _, code, head, _ = post_login(port, USER + "@" + DOMAINS[1], USER_PASS)
    cookie = session_cookie(head)
    check(code in (200, 302) and cookie, "a second login: %s" % code)
    status, _, page = request(port, "GET", "/usr_redirection.htm", cookie=cookie)
    token = re.search(r'<meta name="tarvelo-token" content="([^"]*)"', page)
    check(status == 200 and token, "the redirection page and its token: %s" % status)
    changed = time.time()
    status, _, _ = request(port, "POST", "/usr_redirection.htm", urlencode({
        "token": token.group(1), "editaccount": "1", "check_hint": "false dnd cw", "update_hint": "true",
        "cw": "true", "cfa": "42"}), cookie, {"Content-Type": "application/x-www-form-urlencoded"})
    check(status in (200, 302), "the other browser saves: %s" % status)
    wait_until(driver, lambda d: by_id(d, "live_dnd").text == "off" and by_id(d, "live_cfa").text == "42",
               "the box follows the change")
    took = time.time() - changed
    check(took < 15, "the change showed %.1f s later, not after the 30 s wait" % took)
    check(driver.execute_script("return window.still_the_same_page === true;"), "the page was not reloaded")
    settled(driver, "usr_index.htm", artefacts, "usr_index_pushed.png")
    log_out(driver)


def main(binary):
    artefacts = os.path.join(os.path.dirname(os.path.abspath(binary)), "test-artefacts", "web_reached_features")
    os.makedirs(artefacts, exist_ok=True)
    with served_browser(binary, {"web_width": str(WEB_WIDTH)}, prepare=write_accounts, allowed=ALLOWED) as (server,
                        driver, base):
        root = server.root
        log_in(driver, base, ADMIN + "@" + DOMAINS[1], ADMIN_PASS, expect_page="dom_index.htm")
        account_list_checks(driver, base, root, artefacts)
        trunk_checks(driver, base, root, artefacts)
        dial_plan_checks(driver, base, root, artefacts)
        suggestion_checks(driver, base, artefacts)
        service_flag_checks(driver, base, root, artefacts)
        open_account_checks(driver, base, artefacts)
        log_out(driver)
        log_in(driver, base, "admin", admin_password(root), expect_page="reg_index.htm")
        write_file_checks(driver, base, root, artefacts)
        log_out(driver)
        live_checks(driver, base, root, server.http_port, artefacts)
    print("web reached features: ok")


if __name__ == "__main__":
    main(sys.argv[1])
