"""The recorded prompts of the account editors, on the real binary in a
headless Chromium where the administrator clicks: on the pages of an auto
attendant (welcome and a conditional welcome), an IVR node (its
announcement), an agent group (welcome and an announcement) and a paging
group (the file of its static page) he chooses WAV files and presses the
upload button; each file is stored under recordings with the account's
name for it, its column names it, and the page shows its play and delete
links. A file that is no playable WAV is not stored. Then he deletes one
prompt of each from its delete link, answering the question: the file and
the column are gone, so is the link, and the account's other prompt stays.
Every wait is bounded."""

import os
import sys
import tempfile
import wave

from tarvelo_harness import check, write_table
from web_admin_messages_test import column, loaded
from web_list_actions_test import by_id, submit
from web_login_test import admin_password, console_errors, log_in, served_browser

DOMAIN = "prompts.test"
# Account name -> (users row, type table, its row columns).
ACCOUNTS = {
    "40": (1, "extensions", {"cfn_timeout": "20"}),
    "70": (2, "attendants", {"display": "Front desk"}),
    "71": (3, "ivrnodes", {"display": "Menu"}),
    "72": (4, "acds", {"display": "Sales"}),
    "73": (5, "hoots", {"display": "Office", "ext": "40", "record": "static"}),
}
# Page, account's users row, type table, the uploads (form field, column,
# file under recordings) and the field of the prompt then deleted.
CASES = [
    ("dom_att.htm", 2, "attendants", [("wavfile", "wavfile", "att2.wav"), ("wf2", "wf2", "att2_2.wav")], "wf2"),
    ("dom_ivrnode.htm", 3, "ivrnodes", [("wavfile", "wavfile", "ivr3.wav")], "wavfile"),
    ("dom_acd4.htm", 4, "acds", [("wavfile0", "wavfile0", "acd0_4.wav"), ("wavfile3", "wavfile3", "acd3_4.wav")],
     "wavfile3"),
    ("dom_ptt.htm", 5, "hoots", [("wavfile", "wavfile", "pag5.wav")], "wavfile"),
]


def write_root(root):
    write_table(root, "domains", {1: {"name": DOMAIN}})
    write_table(root, "domain_alias", {1: {"domain": "1", "name": DOMAIN}})
    users, aliases, rows = {}, {}, {}
    for name, (user, table, columns) in ACCOUNTS.items():
        users[user] = {"alias": str(user), "type": table, "domain": "1", "id": "1"}
        aliases[user] = {"user": str(user), "domain": "1", "name": name}
        rows[table] = {1: columns}
    write_table(root, "users", users)
    write_table(root, "user_alias", aliases)
    for table, table_rows in rows.items():
        write_table(root, table, table_rows)


def write_wav(path, samples):
    """Mono 8000 Hz 16-bit PCM, as the media side plays it; the samples
    make each file its own."""
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(8000)
        w.writeframes(bytes(samples) * 800)


def row_of(driver, field):
    from selenium.webdriver.common.by import By
    return driver.find_element(By.ID, "upload_" + field).find_element(By.XPATH, "ancestor::tr")


def links_of(driver, field):
    from selenium.webdriver.common.by import By
    row = row_of(driver, field)
    return ([a for a in row.find_elements(By.CSS_SELECTOR, "a[href^='playback.wav?file=%s']" % field)
             if a.get_attribute("href").endswith("=" + field)],
            [a for a in row.find_elements(By.CSS_SELECTOR, "a[href*='deletewav=true&file=%s']" % field)
             if a.get_attribute("href").endswith("file=" + field)])


def stored(root, name):
    path = os.path.join(root, "recordings", name)
    return open(path, "rb").read() if os.path.exists(path) else None


def upload_and_delete(driver, base, root, work):
    from selenium.webdriver.common.by import By
    not_a_wav = os.path.join(work, "not_a_wav.wav")
    with open(not_a_wav, "w") as f:
        f.write("this is no recording")
    for n, (page, user, table, uploads, deleted) in enumerate(CASES):
        driver.get(base + "%s?id=%d" % (page, user))
        loaded(driver)
        check(driver.find_elements(By.ID, "prompt_form"), "%s offers the prompt upload: %r" %
              (page, driver.page_source[:2500]))
        files = {}
        for k, (field, _, _) in enumerate(uploads):
            path = os.path.join(work, "%s_%s.wav" % (table, field))
            write_wav(path, [n, k + 1])
            files[field] = path
            by_id(driver, "upload_" + field).send_keys(path)
        submit(driver, by_id(driver, "upload_prompts"))
        check(not console_errors(driver), "%s: console errors %s" % (page, console_errors(driver)))
        for field, name, file in uploads:
            data = stored(root, file)
            check(data is not None and data == open(files[field], "rb").read(),
                  "%s: the upload %s is stored as recordings/%s" % (page, field, file))
            check(column(root, table, 1, name) == "recordings/" + file,
                  "%s: %s names the upload: %r" % (page, name, column(root, table, 1, name)))
            play, delete = links_of(driver, field)
            check(play and delete, "%s shows the links of %s: %r" % (page, field, row_of(driver, field)
                                                                      .get_attribute("outerHTML")))
        # A file the media side cannot play replaces nothing.
        first_field, first_column, first_file = uploads[0]
        before = stored(root, first_file)
        by_id(driver, "upload_" + first_field).send_keys(not_a_wav)
        submit(driver, by_id(driver, "upload_prompts"))
        check(stored(root, first_file) == before and column(root, table, 1, first_column) == "recordings/" + first_file,
              "%s: a file that is no playable WAV is not stored" % page)

        _, delete = links_of(driver, deleted)
        submit(driver, delete[0], confirm=True)
        for field, name, file in uploads:
            gone = field == deleted
            check((stored(root, file) is None) == gone, "%s: recordings/%s %s" %
                  (page, file, "is deleted" if gone else "stays"))
            check((column(root, table, 1, name) == "") == gone, "%s: %s %s: %r" %
                  (page, name, "is emptied" if gone else "stays", column(root, table, 1, name)))
            play, delete = links_of(driver, field)
            check(bool(play and delete) != gone, "%s: the links of %s %s" % (page, field, "go" if gone else "stay"))


def main(binary):
    with tempfile.TemporaryDirectory(prefix="tarvelo_prompts_") as work, \
            served_browser(binary, prepare=write_root) as (server, driver, base):
        root = server.root
        log_in(driver, base, "admin", admin_password(root), expect_page="dom_index.htm")
        loaded(driver)
        upload_and_delete(driver, base, root, work)
    print("web account prompts: ok")


if __name__ == "__main__":
    main(sys.argv[1])
