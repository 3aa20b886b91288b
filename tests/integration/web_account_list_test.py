"""The account pages of the real binary over HTTP (python's client and
curl): a domain of 5001 extensions lists its rows in byte order, at most
5000 a page, with two index links, previous and next links stepping by
acct_list_size taken as 25 when it is 10, a disabled account struck
through; the users CSV parses with python's csv (";") in the order 9, 10,
100; a CSV import of alias;type;first_name with "201 front" creates one
extension with two names; the account form's account1=301 and
account3=303/doorbell create two extensions with ten-digit endpoint ids;
the accounts XML parses with ElementTree; the table viewer shows two
rows for "5 2" and never a password column. The domain administrator's
further pages load filled in; the extension editor's calls tab saves its
fields through the form it shows (an unticked box stored as "false"), the
feature codes page saves a code, and the trunk creation page's form makes
a trunk. Every wait is bounded."""

import csv
import io
import re
import subprocess
import sys
import xml.etree.ElementTree as ElementTree
from html.parser import HTMLParser
from urllib.parse import urlencode

from tarvelo_harness import check, running_server, temporary_root, write_table, write_web_file
from web_ajax_upload_test import log_in, request, wait_until_served
from web_login_test import admin_password

BIG, SMALL = "big.test", "small.test"
PASSWORD = "dom-Admin-Pass-7"
COUNT = 5001
FORM = {"Content-Type": "application/x-www-form-urlencoded"}
ALLOWED = [r"^Table extensions: the column password holds secrets", r"^Picture upload by .* is not a PNG"]


def write_accounts(root):
    write_table(root, "domains", {1: {"name": BIG, "acct_list_size": "10"}, 2: {"name": SMALL}})
    write_table(root, "domain_alias", {1: {"domain": "1", "name": BIG}, 2: {"domain": "2", "name": SMALL}})
    users, aliases, extensions = {}, {}, {}
    for i in range(1, COUNT + 1):
        users[i] = {"alias": str(i), "type": "extensions", "domain": "1", "id": str(i)}
        aliases[i] = {"user": str(i), "domain": "1", "name": str(i), "display": str(i)}
        extensions[i] = {}
    users[10]["disabled"] = "true"
    extensions[1] = {"web_pass": PASSWORD, "admin": "true", "password": "x7#Kq9!mZ2$v"}
    for n, name in enumerate(("9", "10", "100"), start=COUNT + 1):
        users[n] = {"alias": str(n), "type": "extensions", "domain": "2", "id": str(n)}
        aliases[n] = {"user": str(n), "domain": "2", "name": name, "display": name}
        extensions[n] = {"web_pass": PASSWORD, "admin": "true"} if name == "9" else {"mac": "0a0b0c0d0e0f"}
    write_table(root, "users", users)
    write_table(root, "user_alias", aliases)
    write_table(root, "extensions", extensions)
    write_web_file(root, "columns.htm", "<html><body><table id=\"names\">{ssi get_column user_alias name 5 2}</table>"
                   "<table id=\"secret\">{ssi get_column extensions password}</table></body></html>")
    write_web_file(root, "token.htm", "<html><body>[{ssi var token}]</body></html>")


def get(port, path, cookie):
    status, _, head, body = request(port, "GET", path, cookie=cookie)
    check(status == 200, "%s answers: %s" % (path, status))
    return body.decode()


def names_of(page):
    return re.findall(r'<td class="account">([^<*#&]*)', page)


def list_checks(port, cookie):
    first = get(port, "/dom_accounts.htm?skip=0&view_type=all", cookie)
    names = names_of(first)
    check(len(names) == 5000, "at most 5000 rows a page: %d" % len(names))
    check(names == sorted(names, key=lambda n: n.encode()), "the rows come in byte order")
    check(names[:4] == ["1", "10", "100", "1000"], "byte order, not numbers: %s" % names[:4])
    check(re.search(r'<td class="names"><strike><a href="dom_ext\.htm\?id=10">', first), "10 is disabled: struck")
    index = re.findall(r"<a href=dom_accounts\.htm\?skip=(\d+)>([^<]*)</a>", first)
    ordered = sorted((str(i) for i in range(1, COUNT + 1)), key=lambda n: n.encode())
    check(index[:2] == [("0", "1..." + ordered[4999]), ("5000", ordered[5000])], "two index links: %s" % index[:3])
    check("<a href=dom_accounts.htm?skip=25>Next" in first, "the next link steps by 25 (acct_list_size 10)")
    check("skip=-" not in first, "the first page has no previous link")
    second = get(port, "/dom_accounts.htm?skip=25", cookie)
    check(names_of(second)[0] == names[25], "skip=25 starts at the 26th name")
    check("<a href=dom_accounts.htm?skip=0><img class=\"arrow_p\"" in second and "skip=50>Next" in second,
          "the middle page links back and on")
    last = get(port, "/dom_accounts.htm?skip=5000", cookie)
    check(names_of(last) == [ordered[5000]], "the last page: %s" % names_of(last))
    out = subprocess.run(["curl", "-s", "-b", "session=" + cookie, "http://127.0.0.1:%d/dom_accounts.htm?skip=4990" % port],
                         capture_output=True, timeout=60, text=True).stdout
    check(len(names_of(out)) == 11, "curl sees the rows from 4990 on: %d" % len(names_of(out)))


def token_of(port, cookie):
    return re.search(r"\[([^\]]*)\]", get(port, "/token.htm", cookie)).group(1)


def post(port, page, cookie, fields):
    status, _, _, body = request(port, "POST", page, urlencode(fields), cookie, FORM)
    check(status == 200, "%s answers the form: %s" % (page, status))
    return body.decode()


def csv_rows(port, cookie):
    text = get(port, "/dom_userlist.csv", cookie)
    return list(csv.reader(io.StringIO(text), delimiter=";"))


PNG = b"\x89PNG\r\n\x1a\n" + b"\x00" * 24


def upload(port, cookie, token, fields):
    boundary = b"----acc0unt5"
    body = b""
    for name, filename, content in fields:
        disposition = 'form-data; name="%s"' % name + ('; filename="%s"' % filename if filename else "")
        body += b"--" + boundary + b"\r\nContent-Disposition: " + disposition.encode() + b"\r\n\r\n" + content + b"\r\n"
    body += b"--" + boundary + b"--\r\n"
    status, _, _, page = request(port, "POST", "/dom_ext.htm?token=" + token, body, cookie,
                                 {"Content-Type": "multipart/form-data; boundary=" + boundary.decode()})
    check(status == 200, "the picture form answers: %s" % status)
    return page.decode()


def picture_checks(port, cookie, token):
    """A picture is taken by its bytes and served as the image it is; a
    script dressed as a picture is not taken."""
    page = get(port, "/dom_accounts.htm?view_type=all&skip=0", cookie)
    account = re.search(r'<a href="dom_ext\.htm\?id=(\d+)">Extension \(301\)', page).group(1)
    get(port, "/dom_ext.htm?id=" + account, cookie)
    upload(port, cookie, token, [("image_hint", None, b"picture:picture:pic"), ("editaccount", None, b"1"),
                                 ("picture", "x.svg", b"<svg onload=alert(1)>")])
    page = get(port, "/dom_accounts.htm?view_type=all&skip=0", cookie)
    check("/images/pic" not in page, "a file that is no image is not taken")
    upload(port, cookie, token, [("image_hint", None, b"picture:picture:pic"), ("editaccount", None, b"1"),
                                 ("picture", "me.png", PNG)])
    page = get(port, "/dom_accounts.htm?view_type=all&skip=0", cookie)
    src = re.search(r'<img src="http://[^/"]+/(images/pic%s\.png)" class="tiny"' % account, page)
    check(src, "the list shows the picture: %r" % page[:3000])
    status, _, head, body = request(port, "GET", "/" + src.group(1), cookie=cookie)
    check(status == 200 and head.get("content-type") == "image/png" and body == PNG,
          "the picture is served as image/png: %s %s" % (status, head.get("content-type")))


def small_domain_checks(port):
    cookie = log_in(port, "9@" + SMALL, PASSWORD)
    rows = csv_rows(port, cookie)
    check([r[0] for r in rows] == ["9", "10", "100"], "the CSV in the order 9, 10, 100: %s" % rows)
    check(rows[1][2] == "Extension" and rows[1][3] == "0A0B0C0D0E0F" or rows[1][3].lower() == "0a0b0c0d0e0f",
          "the CSV's type label and MAC: %s" % rows[1])
    token = token_of(port, cookie)
    post(port, "/dom_acclist.htm", cookie, {"addacc": "1", "type": "", "token": token,
                                            "csv": "alias;type;first_name\r\n201 front;extensions;Desk\r\n"})
    page = get(port, "/dom_accounts.htm?view_type=all&skip=0", cookie)
    check("<td class=\"account\">front &#60;201&#62; <a class=\"cRemoveName\"" in page,
          "the import gave 201 the second name front, which can be removed on its own")
    check(page.count("(Desk)") == 2, "one extension, listed under both names")
    post(port, "/dom_acclist.htm", cookie, {"addacc": "1", "type": "extensions", "token": token, "account1": "301",
                                            "account3": "303/doorbell", "dialplan": ""})
    rows = {r[0]: r for r in csv_rows(port, cookie)}
    for name in ("201", "301", "303"):
        check(name in rows and re.fullmatch(r"\d{10}", rows[name][4]), "%s has a ten-digit epid: %s" % (name, rows.get(name)))
    check("doorbell" not in rows, "doorbell is a second name of 303, not an account")
    check(len({rows[n][4] for n in ("201", "301", "303")}) == 3, "the endpoint ids differ")
    picture_checks(port, cookie, token)
    domain_page_checks(port, cookie, token)
    post(port, "/dom_acclist.htm", cookie, {"addacc": "1", "type": "hunts", "token": token, "account": "300"})
    page = get(port, "/dom_accounts.htm?view_type=hunts&skip=0", cookie)
    link = re.search(r'<a href="(dom_hunt\.htm\?id=\d+)">Hunt group', page)
    check(link, "the hunt group is listed with its editor: %r" % page[-2000:])
    editor = get(port, "/" + link.group(1), cookie)
    check("{ssi" not in editor and "{lng" not in editor and 'id="st1_ext"' in editor, "the hunt group's editor")
    post(port, "/dom_hunt.htm", cookie, {"editaccount": "1", "token": token, "alias_hint": "names", "names": "300",
                                         "display": "Sales <desk>", "st1_ext": "301 303"})
    page = get(port, "/dom_accounts.htm?view_type=hunts&skip=0", cookie)
    check("Hunt group (Sales &#60;desk&#62;)</a>" in page, "the editor stored the name, shown escaped")
    xml = get(port, "/dom_accounts.xml?view_type=all", cookie)
    accounts = ElementTree.fromstring(xml)
    check(accounts.tag == "Accounts", "the XML's root: %r" % xml[:200])
    users = [a.findtext("User") for a in accounts.findall("Account")]
    check(users == sorted(users, key=lambda n: n.encode()) and "doorbell" in users and "front" in users,
          "the XML lists every name in byte order: %s" % users)
    check(all(a.find("Extension/Secure") is not None for a in accounts.findall("Account") if a.findtext("Type") == "extensions"),
          "each extension has <Secure>")
    check([a.findtext("Hunt/Display") for a in accounts.findall("Account") if a.findtext("Type") == "hunts"] ==
          ["Sales <desk>"], "the hunt group's element")


DOMAIN_PAGES = ["dom_status.htm", "dom_calls.htm", "dom_feature_codes.htm", "dom_help.htm", "dom_logfile.htm",
                "dom_account_search.htm", "dom_create_trunk.htm", "dom_create_dialplan.htm", "dom_trunk_graph.htm",
                "dom_usr_texts.htm", "dom_ext2.htm", "dom_ext3.htm", "dom_ext4.htm", "dom_ext5.htm", "dom_exte.htm",
                "dom_extb.htm", "dom_extm.htm"]


class FormFields(HTMLParser):
    """The fields a browser sends for one form: hidden and text values,
    ticked boxes, the selected option of each select."""

    def __init__(self, form_id):
        super().__init__()
        self.form_id, self.inside, self.action, self.fields, self.select = form_id, False, None, {}, None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "form" and a.get("id") == self.form_id:
            self.inside, self.action = True, a.get("action")
        elif self.inside and tag == "input" and a.get("name") and a.get("type") not in ("submit", "file"):
            if a.get("type") != "checkbox" or "checked" in a:
                self.fields[a["name"]] = a.get("value", "")
        elif self.inside and tag == "select":
            self.select = a.get("name")
        elif self.inside and tag == "option" and self.select and ("selected" in a or self.select not in self.fields):
            self.fields[self.select] = a.get("value", "")

    def handle_endtag(self, tag):
        if tag == "form":
            self.inside = False
        elif tag == "select":
            self.select = None


def form_of(page, form_id):
    parser = FormFields(form_id)
    parser.feed(page)
    check(parser.action, "the page has the form %s" % form_id)
    return parser.action, parser.fields


def domain_page_checks(port, cookie, token):
    """The further pages are filled in for the domain administrator, and
    their forms post to actions that change what they show."""
    page = get(port, "/dom_accounts.htm?view_type=all&skip=0", cookie)
    account = re.search(r'<a href="dom_ext\.htm\?id=(\d+)">Extension \(301\)', page).group(1)
    get(port, "/dom_ext.htm?id=" + account, cookie)
    for name in DOMAIN_PAGES:
        shown = get(port, "/" + name, cookie)
        check("{ssi" not in shown and "{lng" not in shown, "%s is filled in" % name)
    editor = get(port, "/dom_ext.htm?id=" + account, cookie)
    check('href="dom_ext2.htm?id=%s"' % account in editor, "the editor links its calls tab")
    action, fields = form_of(get(port, "/dom_ext2.htm?id=" + account, cookie), "account_editor")
    check(action == "dom_ext2.htm" and fields.get("cw") == "true", "the calls tab's form: %s %s" % (action, fields))
    fields.update({"cfn_timeout": "25", "editaccount": "1"})
    del fields["cw"]
    post(port, "/" + action, cookie, fields)
    _, saved = form_of(get(port, "/dom_ext2.htm", cookie), "account_editor")
    check(saved.get("cfn_timeout") == "25" and "cw" not in saved, "the tab saved its fields: %s" % saved)
    action, fields = form_of(get(port, "/dom_feature_codes.htm", cookie), "feature_codes_form")
    fields.update({"code_park": "*850", "editdomain": "1"})
    post(port, "/" + action, cookie, fields)
    _, saved = form_of(get(port, "/dom_feature_codes.htm", cookie), "feature_codes_form")
    check(saved.get("code_park") == "*850", "the park code was saved: %s" % saved.get("code_park"))
    action, fields = form_of(get(port, "/dom_create_trunk.htm", cookie), "create_trunk")
    fields.update({"name": "Carrier West", "reg_registrar": "sip.carrier.example", "addtrunk": "1"})
    check(action == "dom_trunks.htm", "the trunk is created from the trunk list: %s" % action)
    listed = post(port, "/" + action, cookie, fields)
    check("Carrier West" in listed, "the new trunk is listed")
    status = get(port, "/dom_status.htm", cookie)
    link = re.search(r'<a href="(dom_trunk_graph\.htm\?trunk=\d+)">Carrier West</a>', status)
    check(link, "the status page links the trunk's graph")
    graph = get(port, "/" + link.group(1), cookie)
    check('src="calls.bmp?trunk=' in graph, "the graph page shows the trunk's calls")


def admin_checks(port, password):
    cookie = log_in(port, "admin", password)
    page = get(port, "/columns.htm", cookie)
    names = re.search(r'<table id="names">(.*?)</table>', page, re.S).group(1)
    check(re.findall(r'<td class="cText">([^<]*)</td>', names) == ["5", "6"], "get_column 5 2: two rows: %r" % names)
    secret = re.search(r'<table id="secret">(.*?)</table>', page, re.S).group(1)
    check(secret == "" and PASSWORD not in page, "no password column is listed: %r" % secret)
    domains = get(port, "/reg_domains.htm", cookie)
    check(re.search(r"<td>%s</td><td><a href=\"dom_accounts\.htm\?gotodomain=1\">%s</a></td><td>%d</td>"
                    % (BIG, BIG, COUNT), domains), "the domain list counts the accounts")


def main(binary):
    with temporary_root() as root:
        write_accounts(root)
        with running_server(binary, root=root, allowed=ALLOWED) as server:
            wait_until_served(server.http_port)
            cookie = log_in(server.http_port, "1@" + BIG, PASSWORD)
            list_checks(server.http_port, cookie)
            small_domain_checks(server.http_port)
            admin_checks(server.http_port, admin_password(root))
    print("web account list: ok")


if __name__ == "__main__":
    main(sys.argv[1])
