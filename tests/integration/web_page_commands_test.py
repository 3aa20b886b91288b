"""Template commands of the status, user and trunk pages on the real
binary, filled from real table rows: after a sipp REGISTER the user's page
lists the registration (its contact escaped) and counts it, the domain
administrator's trunk page lists the trunk, loads it with its password
masked and exports it without the password, the registration list of the system is
not known on a domain administrator's page, and the CSV export of a dial
plan puts a "'" before a formula. Logins and pages with http.client after
a login through the form; every wait is bounded."""

import re
import sys
import tempfile

from register_test import Sipp, wait_for_sip, wait_rows, write_demo_accounts
from tarvelo_harness import check, free_port, running_server, temporary_root, write_table, write_web_file
from web_ajax_upload_test import log_in, request, wait_until_served

DOMAIN = "demo.test"
WEB_PASS = "web-Pass-701"
ADMIN_PASS = "admin-Pass-702"
TRUNK_PASS = "trunk-s3cret"


def write_root(root):
    write_demo_accounts(root, {1: DOMAIN}, [(1, "701", "secret701"), (1, "702", "secret702")])
    write_table(root, "extensions", {
        1: {"password": "secret701", "web_pass": WEB_PASS, "display_name": "701"},
        2: {"password": "secret702", "web_pass": ADMIN_PASS, "admin": "true", "display_name": "702"},
    })
    write_table(root, "trunks", {1: {"name": "carrier", "domain": "1", "type": "gateway", "dis": "true",
                                     "reg_user": "4930123", "reg_pass": TRUNK_PASS}})
    write_table(root, "dial_plan", {1: {"name": "office", "domain": "1"}})
    write_table(root, "dial_plan_entry", {1: {"id": "1", "preference": "10", "trunk": "1", "pattern": "=1+1",
                                              "replacement": "*"}})
    write_web_file(root, "regs.htm",
                   "<table>{ssi registrations contact agent expires event account}</table>"
                   "[regs {ssi num_regs}]")
    write_web_file(root, "trunk.htm",
                   "{ssi load_trunk trunk}<input name=\"pass1\" value=\"{ssi var reg_pass}\">[{ssi var tname}]"
                   "<script>var t='{ssi trunk_txt}';</script>[users {ssi dom_user_count total}]"
                   "[devices {ssi dom_reg_count}]<pre>{ssi set dialplan 1}{ssi dial_plan_txt}</pre>"
                   "<table>{ssi reg_list}</table><table>{ssi trunk_list trunk.htm}</table>")


def page(port, path, cookie):
    status, _, _, body = request(port, "GET", path, cookie=cookie)
    check(status == 200, "%s: %s" % (path, status))
    return body.decode(errors="replace")


def main(binary):
    with temporary_root() as root, tempfile.TemporaryDirectory() as work:
        write_root(root)
        # The registration reaches the disk as it changes: its row is the sign
        # that the control side has it.
        with running_server(binary, {"save_registration": "true"}, root=root) as server:
            ports = server.ports
            wait_for_sip(server)
            Sipp(ports["sip"], work).run("register_ok", free_port(), user="701", domain=DOMAIN, from_domain=DOMAIN,
                                         expires=300, cid="page-reg-1", **{"pass": "secret701"})
            wait_rows(root, "<callid>page-reg-1</callid>", 1, 10, "the registration")
            wait_until_served(server.http_port)

            user = log_in(server.http_port, "701@" + DOMAIN, WEB_PASS, "user")
            text = page(server.http_port, "/regs.htm", user)
            check("<table id=\"reg_table\">" in text and "REGISTER" in text and "sipp-register" in text,
                  "the user's registration is listed: %s" % text)
            check(re.search(r"&#60;sip:701@127\.0\.0\.1:\d+&#62;", text) is not None,
                  "its contact is escaped: %s" % text)
            check("[regs 1]" in text, "and counted: %s" % text)

            admin = log_in(server.http_port, "702@" + DOMAIN, ADMIN_PASS, "domain")
            text = page(server.http_port, "/trunk.htm?trunk=1", admin)
            check(TRUNK_PASS not in text, "the trunk password never reaches the page: %s" % text)
            check("<input name=\"pass1\" value=\"********\">[carrier]" in text, "the form shows the mask: %s" % text)
            check("RegPass: ********\\x0d\\x0a" in text and "RegUser: 4930123\\x0d\\x0a" in text,
                  "the text export masks it too: %s" % text)
            check("[users 2][devices 1]" in text, "the domain's counts: %s" % text)
            check("<pre>10;carrier;;\\x27=1+1;*;;\\x0a</pre>" in text, "the formula gets its quote: %s" % text)
            check("<table></table>" in text, "the system's registrations are not a domain's: %s" % text)
            check("<td class=\"name\"><strike><a href=\"trunk.htm?trunk=1\">carrier (1)</a></strike></td>"
                  "<td class=\"account\"></td>" in text and "<td status=\"status\">Disabled</td>" in text,
                  "the trunk list: %s" % text)
    print("web page commands: ok")


if __name__ == "__main__":
    main(sys.argv[1])
